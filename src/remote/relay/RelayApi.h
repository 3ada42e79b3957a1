#pragma once
// The API requests a phone sends through the relay, and their answers: the
// JSON inside the sealed apiRequest and apiResponse boxes.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <tuple>

namespace RelayApi {

struct Request {
    qint64 id = 0;
    QString method;  // "GET" when absent or not text
    QString path;    // begins with "/", at most 199 characters
    QMap<QString, QString> query;
};

// None when the payload is not an object, "id" is not a whole number or "p"
// is not an acceptable path: such requests get no answer.
std::optional<Request> parse(const QByteArray& payload);

// {"id":…,"s":status,"b":body}
QByteArray response(qint64 id, int status, const QString& body);

using Serve = std::function<std::tuple<int, QString, QString>(const QString& method, const QString& path,
                                                              const QMap<QString, QString>& query)>;
// The answer payload for a request payload, or none when there is no answer.
std::optional<QByteArray> answer(const QByteArray& payload, const Serve& serve);

}  // namespace RelayApi
