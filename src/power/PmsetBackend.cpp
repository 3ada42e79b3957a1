#include "power/PmsetBackend.h"

#include "platform/Inhibitors.h"
#include "platform/PowerState.h"
#include "platform/Shell.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
constexpr int kToolTimeoutMs = 5000;

// `gsettings get` prints "1200" or "uint32 300": the last word.
std::optional<qint64> gsettingsNumber(const QString& gsettings, const QString& schema, const QString& key) {
    const QString out = shell(gsettings, {QStringLiteral("get"), schema, key}, kToolTimeoutMs).trimmed();
    bool ok = false;
    const qint64 v = out.section(QLatin1Char(' '), -1).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}
QString gsettingsText(const QString& gsettings, const QString& schema, const QString& key) {
    QString out = shell(gsettings, {QStringLiteral("get"), schema, key}, kToolTimeoutMs).trimmed();
    out.remove(QLatin1Char('\''));
    return out;
}
int minutes(qint64 seconds) { return int(std::clamp<qint64>((seconds + 59) / 60, 0, Pmset::kMaxMinutes)); }

QVariant logindProperty(const QString& name) {
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                      QStringLiteral("/org/freedesktop/login1"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    msg << QStringLiteral("org.freedesktop.login1.Manager") << name;
    const QDBusMessage reply = QDBusConnection::systemBus().call(msg, QDBus::Block, kToolTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}
}  // namespace

bool PmsetBackend::gnomePowerRunning() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.SettingsDaemon.Power")).value();
}

QString PmsetBackend::processName(uint pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

bool PmsetBackend::onAC(const QString& root) {
    const QDir dir(root);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile type(dir.filePath(name + QStringLiteral("/type")));
        if (!type.open(QIODevice::ReadOnly)) continue;
        const QByteArray t = type.readAll().trimmed();
        if (t != "Mains" && t != "USB") continue;
        QFile online(dir.filePath(name + QStringLiteral("/online")));
        if (online.open(QIODevice::ReadOnly) && online.readAll().trimmed() == "1") return true;
    }
    // No charger reported and no battery either: a desktop, on mains power.
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile type(dir.filePath(name + QStringLiteral("/type")));
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "Battery") return false;
    }
    return true;
}

PmsetBackend::Settings PmsetBackend::read() {
    Settings s;
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty() && gnomePowerRunning()) {
        const QString power = QStringLiteral("org.gnome.settings-daemon.plugins.power");
        auto sleepOf = [&](const char* source) {
            const QString type = gsettingsText(gsettings, power, QStringLiteral("sleep-inactive-%1-type").arg(source));
            if (type == QLatin1String("nothing")) return 0;
            const auto secs = gsettingsNumber(gsettings, power, QStringLiteral("sleep-inactive-%1-timeout").arg(source));
            return secs ? minutes(*secs) : 0;
        };
        s.battery.sleep = sleepOf("battery");
        s.ac.sleep = sleepOf("ac");
        const auto idle = gsettingsNumber(gsettings, QStringLiteral("org.gnome.desktop.session"), QStringLiteral("idle-delay"));
        s.battery.displaySleep = s.ac.displaySleep = idle ? minutes(*idle) : 0;
    } else {
        const QString action = logindProperty(QStringLiteral("IdleAction")).toString();
        const qulonglong usec = logindProperty(QStringLiteral("IdleActionUSec")).toULongLong();
        const bool sleeps = !action.isEmpty() && action != QLatin1String("ignore") && action != QLatin1String("lock");
        s.battery.sleep = s.ac.sleep = sleeps ? minutes(qint64(usec / 1000000)) : 0;
    }
    const bool saver = PowerState::activePowerProfile(kToolTimeoutMs) == QLatin1String("power-saver");
    s.lowBattery = s.lowAC = saver;
    return s;
}

QString PmsetBackend::generalText() {
    const auto entries = Inhibitors().listBlocking();
    const Settings s = read();
    return Pmset::generalText(entries && Pmset::lidLockListed(*entries), onAC() ? s.ac : s.battery);
}

QString PmsetBackend::customText() {
    const Settings s = read();
    return Pmset::customText(s.battery, s.ac, s.lowBattery, s.lowAC);
}

QString PmsetBackend::assertionsText() {
    const auto entries = Inhibitors().listBlocking();
    return Pmset::assertionsText(entries.value_or(QVector<InhibitorEntry>{}), &PmsetBackend::processName);
}

bool PmsetBackend::apply(const Pmset::Request&, QString* error) {
    if (error) *error = QStringLiteral("vorla-pmset: changing sleep settings is not available in this build");
    return false;
}
