#include "platform/PowerState.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

namespace {
bool readLong(const QString& path, qint64& out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    bool ok = false;
    out = f.readAll().trimmed().toLongLong(&ok);
    return ok;
}
QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}
}  // namespace

ThermalState PowerState::thermalState(const QString& root) {
    ThermalState worst = ThermalState::nominal;
    const QDir dir(root);
    for (const QString& zone : dir.entryList({"thermal_zone*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = dir.filePath(zone);
        qint64 temp = 0;
        if (!readLong(base + "/temp", temp)) continue;
        ThermalState state = ThermalState::nominal;
        for (int i = 0; i < 32; ++i) {
            const QString type = readText(QString("%1/trip_point_%2_type").arg(base).arg(i));
            if (type.isEmpty()) break;
            qint64 trip = 0;
            if (!readLong(QString("%1/trip_point_%2_temp").arg(base).arg(i), trip) || trip <= 0) continue;
            ThermalState s = ThermalState::nominal;
            if ((type == "critical" || type == "hot") && temp >= trip)
                s = ThermalState::critical;
            else if (type == "passive" && temp >= trip)
                s = ThermalState::serious;
            else if (type == "passive" && temp >= trip - 10000)
                s = ThermalState::fair;
            if (s > state) state = s;
        }
        if (state > worst) worst = state;
    }
    return worst;
}

QString PowerState::activePowerProfile(int timeoutMs, QDBusConnection bus) {
    if (!bus.isConnected()) return {};
    for (const auto& [service, path] :
         {std::pair{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
          std::pair{"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}}) {
        QDBusMessage msg = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        msg << QString(service) << QString("ActiveProfile");
        const QDBusMessage reply = bus.call(msg, QDBus::Block, timeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return reply.arguments().first().value<QDBusVariant>().variant().toString();
        qCDebug(lcPlatform) << "power profile from" << service << "unavailable:" << reply.errorName();
    }
    return {};
}
