#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <tuple>

class RelayHost : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<std::tuple<int, QString, QString>(const QString& method, const QString& path,
                                                                    const QMap<QString, QString>& query)>;
    static RelayHost& shared();
    void apply(bool enabled, const QString& token, int screenPort);
    Handler onAction;

private:
    RelayHost() = default;
};
