#include "platform/BlueZ.h"

#include "platform/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QHash>
#include <atomic>

namespace {
using InterfaceMap = QMap<QString, QVariantMap>;
using PathMap = QMap<QDBusObjectPath, InterfaceMap>;

const QString kService = QStringLiteral("org.bluez");
const QString kDevice = QStringLiteral("org.bluez.Device1");
const QString kBattery = QStringLiteral("org.bluez.Battery1");

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<PathMap>();
        return true;
    }();
    (void)done;
}

// Closes a per-call connection however the call ends.
struct ConnectionGuard {
    QString name;
    ~ConnectionGuard() { QDBusConnection::disconnectFromBus(name); }
};

std::optional<int> percentage(const QVariantMap& battery) {
    const auto it = battery.constFind(QStringLiteral("Percentage"));
    if (it == battery.cend()) return std::nullopt;
    bool ok = false;
    const int v = it->toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}
}  // namespace

namespace BlueZ {

QString kindFromIcon(const QString& icon) {
    static const QHash<QString, QString> kinds = {
        {QStringLiteral("audio-headphones"), QStringLiteral("Headphones")},
        {QStringLiteral("audio-headset"), QStringLiteral("Headset")},
        {QStringLiteral("audio-card"), QStringLiteral("Speaker")},
        {QStringLiteral("input-keyboard"), QStringLiteral("Keyboard")},
        {QStringLiteral("input-mouse"), QStringLiteral("Mouse")},
        {QStringLiteral("input-tablet"), QStringLiteral("Tablet")},
        {QStringLiteral("input-gaming"), QStringLiteral("Gamepad")},
        {QStringLiteral("phone"), QStringLiteral("Phone")},
        {QStringLiteral("computer"), QStringLiteral("Computer")},
        {QStringLiteral("camera-photo"), QStringLiteral("Camera")},
        {QStringLiteral("camera-video"), QStringLiteral("Camera")},
        {QStringLiteral("printer"), QStringLiteral("Printer")},
        {QStringLiteral("scanner"), QStringLiteral("Scanner")},
        {QStringLiteral("modem"), QStringLiteral("Modem")},
        {QStringLiteral("network-wireless"), QStringLiteral("Network")},
        {QStringLiteral("video-display"), QStringLiteral("Display")},
        {QStringLiteral("multimedia-player"), QStringLiteral("Media player")},
    };
    return kinds.value(icon, QStringLiteral("Device"));
}

QVector<BTDevice> devicesFromObjects(const ManagedObjects& objects) {
    QVector<BTDevice> connected, others;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto dev = it->constFind(kDevice);
        if (dev == it->cend()) continue;
        const QVariantMap& p = *dev;
        const bool isConnected = p.value(QStringLiteral("Connected")).toBool();
        const bool paired = p.value(QStringLiteral("Paired")).toBool() || p.value(QStringLiteral("Bonded")).toBool();
        if (!paired && !isConnected) continue;

        const QString address = p.value(QStringLiteral("Address")).toString();
        BTDevice d;
        d.name = p.value(QStringLiteral("Alias")).toString();
        if (d.name.isEmpty()) d.name = p.value(QStringLiteral("Name")).toString();
        if (d.name.isEmpty()) d.name = address;
        d.id = !address.isEmpty() ? address : !d.name.isEmpty() ? d.name : it.key();
        d.connected = isConnected;
        d.kind = kindFromIcon(p.value(QStringLiteral("Icon")).toString());
        const auto bat = it->constFind(kBattery);
        if (bat != it->cend()) d.battery = percentage(*bat);
        (isConnected ? connected : others).push_back(d);
    }
    return connected + others;
}

ManagedObjects managedObjects(int timeoutMs, const QString& busAddress) {
    registerTypes();
    static std::atomic<int> counter{0};
    ConnectionGuard guard{QStringLiteral("vorla-bluez-%1").arg(counter.fetch_add(1))};
    QDBusConnection bus = busAddress.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, guard.name)
                                               : QDBusConnection::connectToBus(busAddress, guard.name);
    if (!bus.isConnected()) {
        qCDebug(lcPlatform) << "no system bus for BlueZ:" << bus.lastError().message();
        return {};
    }

    QDBusMessage hasOwner =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << kService;
    const QDBusMessage owned = bus.call(hasOwner, QDBus::Block, timeoutMs);
    if (owned.type() != QDBusMessage::ReplyMessage || owned.arguments().isEmpty() ||
        !owned.arguments().first().toBool())
        return {};

    const QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/"),
                                                             QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                             QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        reply.signature() != QLatin1String("a{oa{sa{sv}}}")) {
        qCWarning(lcPlatform) << "BlueZ GetManagedObjects failed:" << reply.errorName() << reply.errorMessage();
        return {};
    }

    const PathMap decoded = qdbus_cast<PathMap>(reply.arguments().first());
    ManagedObjects out;
    for (auto it = decoded.cbegin(); it != decoded.cend(); ++it) out.insert(it.key().path(), it.value());
    return out;
}

}  // namespace BlueZ
