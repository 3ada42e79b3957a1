#include "platform/PowerBackend.h"

#include "platform/Dpms.h"
#include "platform/KernelCounters.h"
#include "platform/PowerState.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace {
constexpr int kToolTimeoutMs = 5000;
const QString kGnomePower = QStringLiteral("org.gnome.settings-daemon.plugins.power");
const QString kGnomeSession = QStringLiteral("org.gnome.desktop.session");

// GNOME's settings go through its own tool: they live in dconf's database,
// whose format only GLib reads. Asked only while GNOME's power daemon runs.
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

// Runs a tool as the user with a time limit; false with its error text when it fails.
bool run(const QString& program, const QStringList& args, QString* error) {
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
}  // namespace

PowerBackend::PowerBackend() : PowerBackend(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

PowerBackend::PowerBackend(QDBusConnection system, QDBusConnection session)
    : m_system(std::move(system)), m_session(std::move(session)) {}

int PowerBackend::minutesOf(qint64 seconds) { return int(std::clamp<qint64>((seconds + 59) / 60, 0, kMaxMinutes)); }

QVariant PowerBackend::logindProperty(const QString& name) {
    if (!m_system.isConnected()) return {};
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    msg << QStringLiteral("org.freedesktop.login1.Manager") << name;
    const QDBusMessage reply = m_system.call(msg, QDBus::Block, kToolTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

bool PowerBackend::gnomePowerRunning() {
    if (!m_session.isConnected() || !m_session.interface()) return false;
    return m_session.interface()->isServiceRegistered(QStringLiteral("org.gnome.SettingsDaemon.Power")).value();
}

bool PowerBackend::onAC() { return onAC(QStringLiteral("/sys/class/power_supply")); }

bool PowerBackend::onAC(const QString& root) {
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

std::optional<QVector<InhibitorEntry>> PowerBackend::locks() { return Inhibitors(m_system, m_session).listBlocking(); }

PowerSettings PowerBackend::read() {
    PowerSettings s;
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty() && gnomePowerRunning()) {
        auto sleepOf = [&](const char* source) {
            const QString type =
                gsettingsText(gsettings, kGnomePower, QStringLiteral("sleep-inactive-%1-type").arg(source));
            if (type == QLatin1String("nothing")) return 0;
            const auto secs =
                gsettingsNumber(gsettings, kGnomePower, QStringLiteral("sleep-inactive-%1-timeout").arg(source));
            return secs ? minutesOf(*secs) : 0;
        };
        s.sleepNeedsAdmin = false;
        s.battery.sleep = sleepOf("battery");
        s.ac.sleep = sleepOf("ac");
        const auto idle = gsettingsNumber(gsettings, kGnomeSession, QStringLiteral("idle-delay"));
        s.displayKnown = idle.has_value();
        s.battery.displaySleep = s.ac.displaySleep = idle ? minutesOf(*idle) : 0;
    } else {
        const QVariant action = logindProperty(QStringLiteral("IdleAction"));
        const QVariant usec = logindProperty(QStringLiteral("IdleActionUSec"));
        s.sleepKnown = action.isValid() && usec.isValid();
        const QString a = action.toString();
        const bool sleeps = !a.isEmpty() && a != QLatin1String("ignore") && a != QLatin1String("lock");
        s.battery.sleep = s.ac.sleep = sleeps ? minutesOf(qint64(usec.toULongLong() / 1000000)) : 0;
        // The display: the X server's power saving, one time for both sources.
        if (const auto dpms = Dpms::read())
            s.battery.displaySleep = s.ac.displaySleep = Dpms::minutesOf(*dpms);
        else
            s.displayKnown = false;
    }
    const QString profile = PowerState::activePowerProfile(kToolTimeoutMs, m_system);
    s.lowPowerKnown = !profile.isEmpty();
    s.lowBattery = s.lowAC = profile == QLatin1String("power-saver");
    return s;
}

PowerBackend::Outcome PowerBackend::apply(const PowerSettings& want) {
    const PowerSettings now = read();
    QStringList problems;
    Outcome outcome;

    // Low Power Mode: the machine has one power profile, so the wish of the
    // source it runs on decides; Vorla sets it again when the source changes.
    const bool ac = onAC();
    const bool wantLow = ac ? want.lowAC : want.lowBattery;
    if (wantLow != (ac ? now.lowAC : now.lowBattery) && !setLowPower(wantLow))
        problems << QStringLiteral("Low Power Mode needs power-profiles-daemon");

    const bool sleepChanged = want.battery.sleep != now.battery.sleep || want.ac.sleep != now.ac.sleep;
    const bool displayChanged =
        want.battery.displaySleep != now.battery.displaySleep || want.ac.displaySleep != now.ac.displaySleep;
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty() && gnomePowerRunning()) {
        // GNOME keeps sleep per source, but one display-off time for both.
        for (const bool batterySide : {true, false}) {
            const int minutes = (batterySide ? want.battery : want.ac).sleep;
            if (minutes == (batterySide ? now.battery : now.ac).sleep) continue;
            const QString source = batterySide ? QStringLiteral("battery") : QStringLiteral("ac");
            const QString name = batterySide ? QStringLiteral("battery") : QStringLiteral("AC");
            QString err;
            if (minutes > 0 &&
                !run(gsettings,
                     {QStringLiteral("set"), kGnomePower, QStringLiteral("sleep-inactive-%1-timeout").arg(source),
                      QString::number(minutes * 60)},
                     &err)) {
                problems << QStringLiteral("%1 sleep: %2").arg(name, err);
                continue;
            }
            if (!run(gsettings,
                     {QStringLiteral("set"), kGnomePower, QStringLiteral("sleep-inactive-%1-type").arg(source),
                      minutes > 0 ? QStringLiteral("suspend") : QStringLiteral("nothing")},
                     &err))
                problems << QStringLiteral("%1 sleep: %2").arg(name, err);
        }
        if (displayChanged) {
            QString err;
            if (want.battery.displaySleep != want.ac.displaySleep)
                problems << QStringLiteral(
                    "GNOME has one display-off time for both power sources; choose the same "
                    "\"Display off\" on battery and on the power adapter");
            else if (!run(gsettings,
                          {QStringLiteral("set"), kGnomeSession, QStringLiteral("idle-delay"),
                           QString::number(want.ac.displaySleep * 60)},
                          &err))
                problems << QStringLiteral("display off: ") + err;
        }
    } else {
        if (displayChanged && !now.displayKnown) {
            problems << QStringLiteral("display off: this desktop has no display-off setting that Vorla can change");
        } else if (displayChanged && want.battery.displaySleep != want.ac.displaySleep) {
            problems << QStringLiteral(
                "the X server has one display-off time for both power sources; choose the "
                "same \"Display off\" on battery and on the power adapter");
        } else if (displayChanged) {
            QString err;
            const auto state = Dpms::stateFor(want.ac.displaySleep);
            if (!state)
                problems << QStringLiteral("display off: the X server takes at most %1 minutes").arg(Dpms::kMaxMinutes);
            else if (!Dpms::write(*state, &err))
                problems << QStringLiteral("display off: ") + err;
        }
        if (sleepChanged && !now.sleepKnown) {
            problems << QStringLiteral("sleep: the login manager's idle sleep could not be read");
        } else if (sleepChanged && want.battery.sleep != want.ac.sleep) {
            problems << QStringLiteral(
                "the login manager has one idle sleep time for both power sources; choose the "
                "same \"Sleep after\" on battery and on the power adapter");
        } else if (sleepChanged) {
            const Outcome written = writeIdleSleep(want.ac.sleep);
            if (written.result == Outcome::Result::cancelled || written.result == Outcome::Result::refused)
                return written;
            if (written.result != Outcome::Result::applied) problems << written.error;
        }
    }
    if (!problems.isEmpty()) {
        outcome.result = Outcome::Result::failed;
        outcome.error = problems.join(QStringLiteral("; "));
    }
    return outcome;
}

// logind's idle action is the system's: one pkexec call of the helper,
// carrying the whole value as its one argument.
PowerBackend::Outcome PowerBackend::writeIdleSleep(int minutes) {
    Outcome out;
    out.result = Outcome::Result::failed;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        out.error = QStringLiteral("sleep: pkexec is not installed");
        return out;
    }
    const QString helper = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kIdleHelper);
    if (!QFileInfo(helper).isExecutable()) {
        out.error = QStringLiteral("sleep: %1 is not installed beside Vorla").arg(QLatin1String(kIdleHelper));
        return out;
    }
    QProcess p;
    p.setProgram(pkexec);
    p.setArguments({helper, QString::number(std::clamp(minutes, 0, kMaxMinutes))});
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    // The administrator prompt waits on a person. Vorla stops waiting after
    // 120 s, so the prompt is closed a little before that.
    if (!p.waitForStarted(kToolTimeoutMs) || !p.waitForFinished(115000)) {
        p.kill();
        p.waitForFinished(1000);
        out.error = QStringLiteral("sleep: pkexec did not finish");
        return out;
    }
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 1;
    // pkexec's own codes: 126 the person cancelled, 127 not authorized (or no agent could ask).
    if (code == 0) {
        out.result = Outcome::Result::applied;
    } else if (code == 126) {
        out.result = Outcome::Result::cancelled;
        out.error = err;
    } else if (code == 127) {
        out.result = Outcome::Result::refused;
        out.error = err.isEmpty() ? QStringLiteral("pkexec: not authorized") : err;
    } else {
        out.error = QStringLiteral("sleep: ") + (err.isEmpty() ? QStringLiteral("failed") : err);
    }
    return out;
}

bool PowerBackend::setLowPower(bool low) {
    if (!m_system.isConnected()) return false;
    const QString wanted = low ? QStringLiteral("power-saver") : QStringLiteral("balanced");
    for (const auto& [service, path] :
         {std::pair{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
          std::pair{"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}}) {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        msg << QString::fromLatin1(service) << QStringLiteral("ActiveProfile")
            << QVariant::fromValue(QDBusVariant(wanted));
        const QDBusMessage reply = m_system.call(msg, QDBus::Block, kToolTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    return false;
}

// ---- the privileged helper's side

std::optional<int> PowerBackend::helperMinutes(const QString& text) {
    // Digits only: no sign, no blanks, no other base.
    if (text.isEmpty() || text.size() > 6) return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int v = text.toInt();
    if (v < 0 || v > kMaxMinutes) return std::nullopt;
    return v;
}

QString PowerBackend::logindDropIn(int minutes) {
    const int m = std::clamp(minutes, 0, kMaxMinutes);
    QString out = QStringLiteral("# Written by Vorla: the idle sleep chosen on its Power page.\n[Login]\n");
    if (m == 0) return out + QStringLiteral("IdleAction=ignore\n");
    return out + QStringLiteral("IdleAction=suspend\nIdleActionSec=%1min\n").arg(m);
}

QString PowerBackend::writeLogindDropIn(int minutes) {
    const QString dir = QStringLiteral("/etc/systemd/logind.conf.d");
    QDir().mkpath(dir);
    QSaveFile f(dir + QStringLiteral("/90-vorla-idle.conf"));
    if (!f.open(QIODevice::WriteOnly) || f.write(logindDropIn(minutes).toUtf8()) < 0 || !f.commit())
        return QStringLiteral("sleep: could not write the login manager's settings");
    // logind reads its settings again on SIGHUP.
    QString err;
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty() || !run(systemctl,
                                    {QStringLiteral("kill"), QStringLiteral("-s"), QStringLiteral("HUP"),
                                     QStringLiteral("systemd-logind.service")},
                                    &err))
        return QStringLiteral("sleep: the login manager did not reload: ") + err;
    return {};
}
