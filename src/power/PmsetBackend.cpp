#include "power/PmsetBackend.h"

#include "platform/Dpms.h"
#include "platform/Inhibitors.h"
#include "platform/KernelCounters.h"
#include "platform/PowerState.h"
#include "platform/Shell.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <unistd.h>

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
    // Asked every few seconds: one plain listing, small plain reads.
    bool battery = false;
    for (const QString& name : KernelCounters::entryNames(root)) {
        const QString base = root + QLatin1Char('/') + name;
        const QByteArray t = KernelCounters::readFile(base + QStringLiteral("/type"), 64).trimmed();
        if (t == "Battery") battery = true;
        if (t != "Mains" && t != "USB") continue;
        if (KernelCounters::readFile(base + QStringLiteral("/online"), 64).trimmed() == "1") return true;
    }
    // No charger online: on battery if there is one, else a desktop on mains power.
    return !battery;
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
        // The display: the X server's power saving, one time for both sources.
        if (const auto dpms = Dpms::read()) s.battery.displaySleep = s.ac.displaySleep = Dpms::minutesOf(*dpms);
        else s.displayKnown = false;
    }
    const bool saver = PowerState::activePowerProfile(kToolTimeoutMs) == QLatin1String("power-saver");
    s.lowBattery = s.lowAC = saver;
    return s;
}

QString PmsetBackend::generalText() {
    const auto entries = Inhibitors().listBlocking();
    const Settings s = read();
    return Pmset::generalText(entries && Pmset::lidLockListed(*entries), onAC() ? s.ac : s.battery, s.displayKnown);
}

QString PmsetBackend::customText() {
    const Settings s = read();
    return Pmset::customText(s.battery, s.ac, s.lowBattery, s.lowAC, s.displayKnown);
}

QString PmsetBackend::assertionsText() {
    const auto entries = Inhibitors().listBlocking();
    if (!entries) return {};
    return Pmset::assertionsText(*entries, &PmsetBackend::processName);
}

PmsetBackend::Settings PmsetBackend::wished(Settings now, const QVector<Pmset::Request>& requests) {
    for (const Pmset::Request& r : requests) {
        for (const bool batterySide : {true, false}) {
            if (r.source == (batterySide ? 'c' : 'b')) continue;
            PowerProfile& p = batterySide ? now.battery : now.ac;
            if (r.sleep) p.sleep = *r.sleep;
            if (r.displaySleep) p.displaySleep = *r.displaySleep;
            if (r.lowPower) (batterySide ? now.lowBattery : now.lowAC) = *r.lowPower;
        }
    }
    return now;
}

PmsetBackend::Outcome PmsetBackend::apply(const QVector<Pmset::Request>& requests) {
    const Settings now = read();
    const Settings want = wished(now, requests);
    QStringList problems;
    Outcome outcome;

    // Low Power Mode: the machine has one power profile, so the wish of the
    // source it runs on decides; Vorla applies again when the source changes.
    const bool ac = onAC();
    const bool wantLow = ac ? want.lowAC : want.lowBattery;
    if (wantLow != (ac ? now.lowAC : now.lowBattery) && !setPowerProfile(wantLow)) {
        problems << QStringLiteral("Low Power Mode needs power-profiles-daemon");
    }

    const bool sleepChanged = want.battery.sleep != now.battery.sleep || want.ac.sleep != now.ac.sleep;
    const bool displayChanged =
        want.battery.displaySleep != now.battery.displaySleep || want.ac.displaySleep != now.ac.displaySleep;
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty() && gnomePowerRunning()) {
        // GNOME keeps sleep per source, but one display-off time for both.
        const QString power = QStringLiteral("org.gnome.settings-daemon.plugins.power");
        for (const bool batterySide : {true, false}) {
            const int minutes = (batterySide ? want.battery : want.ac).sleep;
            if (minutes == (batterySide ? now.battery : now.ac).sleep) continue;
            const QString source = batterySide ? QStringLiteral("battery") : QStringLiteral("ac");
            QString err;
            if (minutes > 0 &&
                !run(gsettings, {QStringLiteral("set"), power, QStringLiteral("sleep-inactive-%1-timeout").arg(source),
                                 QString::number(minutes * 60)}, &err)) {
                problems << QStringLiteral("%1 sleep: %2").arg(batterySide ? QStringLiteral("battery") : QStringLiteral("AC"), err);
                continue;
            }
            if (!run(gsettings, {QStringLiteral("set"), power, QStringLiteral("sleep-inactive-%1-type").arg(source),
                                 minutes > 0 ? QStringLiteral("suspend") : QStringLiteral("nothing")}, &err))
                problems << QStringLiteral("%1 sleep: %2").arg(batterySide ? QStringLiteral("battery") : QStringLiteral("AC"), err);
        }
        if (displayChanged) {
            QString err;
            if (want.battery.displaySleep != want.ac.displaySleep)
                problems << QStringLiteral("GNOME has one display-off time for both power sources; choose the same "
                                           "\"Display off\" on battery and on the power adapter");
            else if (!run(gsettings, {QStringLiteral("set"), QStringLiteral("org.gnome.desktop.session"),
                                      QStringLiteral("idle-delay"), QString::number(want.ac.displaySleep * 60)}, &err))
                problems << QStringLiteral("display off: ") + err;
        }
    } else {
        if (displayChanged && !now.displayKnown) {
            problems << QStringLiteral("display off: this desktop has no display-off setting that Vorla can change");
        } else if (displayChanged && want.battery.displaySleep != want.ac.displaySleep) {
            problems << QStringLiteral("the X server has one display-off time for both power sources; choose the "
                                       "same \"Display off\" on battery and on the power adapter");
        } else if (displayChanged) {
            QString err;
            const auto state = Dpms::stateFor(want.ac.displaySleep);
            if (!state)
                problems << QStringLiteral("display off: the X server takes at most %1 minutes").arg(Dpms::kMaxMinutes);
            else if (!Dpms::write(*state, &err))
                problems << QStringLiteral("display off: ") + err;
        }
        if (sleepChanged && want.battery.sleep != want.ac.sleep) {
            problems << QStringLiteral("the login manager has one idle sleep time for both power sources; choose the "
                                       "same \"Sleep after\" on battery and on the power adapter");
        } else if (sleepChanged) {
            const Outcome written = writeIdleSleep(want.ac.sleep);
            if (written.exitCode == 126 || written.exitCode == 127) return written;
            if (written.exitCode != 0) problems << written.error;
        }
    }
    if (!problems.isEmpty()) {
        outcome.exitCode = 1;
        outcome.error = problems.join(QStringLiteral("; "));
    }
    return outcome;
}

// logind's idle action is the system's: it is written only by the copy of
// this program that pkexec started (as root, PKEXEC_UID set); any other
// caller, root included, goes through one pkexec call carrying the whole value.
PmsetBackend::Outcome PmsetBackend::writeIdleSleep(int minutes) {
    Outcome out;
    if (::geteuid() == 0 && qEnvironmentVariableIsSet("PKEXEC_UID")) {
        const QString dir = QStringLiteral("/etc/systemd/logind.conf.d");
        QDir().mkpath(dir);
        QSaveFile f(dir + QStringLiteral("/90-vorla-idle.conf"));
        if (!f.open(QIODevice::WriteOnly) || f.write(Pmset::logindDropIn(minutes).toUtf8()) < 0 || !f.commit()) {
            out.exitCode = 1;
            out.error = QStringLiteral("sleep: could not write the login manager's settings");
            return out;
        }
        // logind reads its settings again on SIGHUP.
        QString err;
        const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
        if (systemctl.isEmpty() ||
            !run(systemctl, {QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("HUP"),
                             QStringLiteral("systemd-logind.service")}, &err)) {
            out.exitCode = 1;
            out.error = QStringLiteral("sleep: the login manager did not reload: ") + err;
        }
        return out;
    }
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        out.exitCode = 1;
        out.error = QStringLiteral("sleep: pkexec is not installed");
        return out;
    }
    QProcess p;
    p.setProgram(pkexec);
    p.setArguments({QCoreApplication::applicationFilePath(), QStringLiteral("-a"), QStringLiteral("sleep"),
                    QString::number(std::clamp(minutes, 0, Pmset::kMaxMinutes))});
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    // The administrator prompt waits on a person. Vorla stops waiting after
    // 120 s, so the prompt is closed a little before that.
    if (!p.waitForStarted(kToolTimeoutMs) || !p.waitForFinished(115000)) {
        p.kill();
        p.waitForFinished(1000);
        out.exitCode = 1;
        out.error = QStringLiteral("sleep: pkexec did not finish");
        return out;
    }
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
    if (out.exitCode == 126 || out.exitCode == 127) {
        out.error = err.isEmpty() ? QStringLiteral("pkexec: not authorized") : err;
    } else if (out.exitCode != 0) {
        out.exitCode = 1;
        out.error = QStringLiteral("sleep: ") + (err.isEmpty() ? QStringLiteral("failed") : err);
    }
    return out;
}

bool PmsetBackend::setPowerProfile(bool low) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    const QString wanted = low ? QStringLiteral("power-saver") : QStringLiteral("balanced");
    for (const auto& [service, path] : {std::pair{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
                                        std::pair{"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}}) {
        QDBusMessage msg = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Set"));
        msg << QString::fromLatin1(service) << QStringLiteral("ActiveProfile") << QVariant::fromValue(QDBusVariant(wanted));
        const QDBusMessage reply = bus.call(msg, QDBus::Block, kToolTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    return false;
}

bool PmsetBackend::run(const QString& program, const QStringList& args, QString* error) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(kToolTimeoutMs) || !p.waitForFinished(kToolTimeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        if (error) *error = QFileInfo(program).fileName() + QStringLiteral(" did not finish");
        return false;
    }
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error) {
        const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        *error = err.isEmpty() ? QFileInfo(program).fileName() + QStringLiteral(" failed") : err;
    }
    return ok;
}
