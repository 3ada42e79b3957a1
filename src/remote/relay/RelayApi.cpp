#include "remote/relay/RelayApi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace RelayApi {

std::optional<Request> parse(const QByteArray& payload) {
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(QStringLiteral("id"));
    // Whole numbers that a double carries exactly.
    if (!id.isDouble() || std::floor(id.toDouble()) != id.toDouble() || std::fabs(id.toDouble()) > 9007199254740992.0)
        return std::nullopt;
    const QJsonValue p = o.value(QStringLiteral("p"));
    if (!p.isString()) return std::nullopt;
    Request r;
    r.id = qint64(id.toDouble());
    r.path = p.toString();
    if (!r.path.startsWith(u'/') || r.path.size() > 199) return std::nullopt;
    const QJsonValue m = o.value(QStringLiteral("m"));
    r.method = m.isString() ? m.toString() : QStringLiteral("GET");
    const QJsonValue q = o.value(QStringLiteral("q"));
    if (q.isObject()) {
        const QJsonObject qo = q.toObject();
        for (auto it = qo.begin(); it != qo.end(); ++it) {
            if (!it.value().isString()) {
                r.query.clear();
                break;
            }
            r.query.insert(it.key(), it.value().toString());
        }
    }
    return r;
}

QByteArray response(qint64 id, int status, const QString& body) {
    return QJsonDocument(QJsonObject{{"id", id}, {"s", status}, {"b", body}}).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> answer(const QByteArray& payload, const Serve& serve) {
    if (!serve) return std::nullopt;
    const auto r = parse(payload);
    if (!r) return std::nullopt;
    const auto [status, type, body] = serve(r->method, r->path, r->query);
    return response(r->id, status, body);
}

}  // namespace RelayApi
