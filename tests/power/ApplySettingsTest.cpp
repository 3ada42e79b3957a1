// Applying the system sleep settings through the power backend, with fake
// pkexec and gsettings on PATH and dbusmock's logind, power-profiles-daemon
// and (for GNOME) a stand-in of its power daemon on a private bus.

#include "FakeMachine.h"
#include "PowerTestSupport.h"
#include "TestUtil.h"

#include "platform/Defaults.h"
#include "power/PowerManager.h"

#include <QCoreApplication>
#include <QDBusVariant>
#include <gtest/gtest.h>
#include <QMutex>
#include <QPromise>
#include <atomic>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

using Settings::Key;

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

void writeScript(const QString& path, const QByteArray& text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// pkexec answers with the code in "pkexec-exit" (0 when absent) and runs
// nothing; gsettings keeps its values in files. Both log their arguments.
struct AdminTools {
    QTemporaryDir dir;
    QByteArray oldPath = qgetenv("PATH");
    AdminTools() {
        const QString d = dir.path();
        writeScript(d + "/pkexec", R"SH(#!/bin/sh
d="$(dirname "$0")"
echo "$*" >> "$d/pkexec.log"
code=0; [ -e "$d/pkexec-exit" ] && code="$(cat "$d/pkexec-exit")"
[ "$code" = 127 ] && echo "Error executing command as another user: Not authorized" >&2
exit "$code"
)SH");
        writeScript(d + "/gsettings", R"SH(#!/bin/sh
d="$(dirname "$0")"
case "$1" in
  get) if [ -e "$d/gs-$3" ]; then cat "$d/gs-$3"; else case "$3" in *-type) echo "'nothing'";; *) echo "uint32 0";; esac; fi ;;
  set) echo "$3 $4" >> "$d/gsettings.log"
       if [ -e "$d/gs-fail" ]; then echo "No such key" >&2; exit 1; fi
       echo "$4" > "$d/gs-$3" ;;
esac
exit 0
)SH");
        qputenv("PATH", (d + ":").toUtf8() + oldPath);
    }
    ~AdminTools() { qputenv("PATH", oldPath); }
    QStringList log(const QString& name) const {
        QFile f(dir.path() + "/" + name);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void setExit(int code) {
        QFile f(dir.path() + "/pkexec-exit");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::number(code));
    }
};

struct SettingsRig {
    AdminTools tools;
    PrivateBus bus;
    QDBusConnection conn{QString()};
    std::vector<std::unique_ptr<DBusMock>> mocks;
    FakeMachine machine;
    std::unique_ptr<Store> store = machine.store();

    SettingsRig(const QString& name, bool gnome) {
        resetDefaults();
        qunsetenv("PKEXEC_UID");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        conn = bus.connect(name);
        mocks.push_back(std::make_unique<DBusMock>(bus, QStringList{"--template", "logind"}));
        mocks.push_back(std::make_unique<DBusMock>(bus, QStringList{"--template", "power_profiles_daemon"}));
        EXPECT_TRUE(DBusMock::waitForName(conn, "org.freedesktop.login1"));
        EXPECT_TRUE(DBusMock::waitForName(conn, "net.hadess.PowerProfiles"));
        if (gnome) {
            mocks.push_back(std::make_unique<DBusMock>(
                bus, QStringList{"org.gnome.SettingsDaemon.Power", "/org/gnome/SettingsDaemon/Power",
                                 "org.gnome.SettingsDaemon.Power"}));
            EXPECT_TRUE(DBusMock::waitForName(conn, "org.gnome.SettingsDaemon.Power"));
        }
    }
    ~SettingsRig() { QDBusConnection::disconnectFromBus(conn.name()); }
    std::unique_ptr<PowerManager> manager() {
        PowerManager::Options o;
        o.clock = [] { return kT0; };
        o.inhibitors = std::make_shared<Inhibitors>(conn, conn);
        o.lidControl = false;
        auto pm = std::make_unique<PowerManager>(Defaults::shared(), *store, o);
        settle(*pm);
        return pm;
    }
    static void settle(PowerManager& pm) {
        ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0 && !pm.busy(); }, 30000));
    }
    void apply(PowerManager& pm) {
        pm.applySettings();
        settle(pm);
    }
    QString activeProfile() {
        QDBusMessage m = QDBusMessage::createMethodCall("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                                                        "org.freedesktop.DBus.Properties", "Get");
        m << QString("net.hadess.PowerProfiles") << QString("ActiveProfile");
        const QDBusMessage r = busCall(conn, m);
        return r.arguments().isEmpty() ? QString() : r.arguments().first().value<QDBusVariant>().variant().toString();
    }
};

PowerProfile profile(int display, int sleep) { return {display, sleep}; }

}  // namespace

// Without GNOME the system sleep is logind's idle action, set as root in one
// pkexec call; pkexec's own exit codes are the approval outcomes.
TEST(ApplySettings, LogindOutcomes) {
    const QString helper = QCoreApplication::applicationDirPath() + "/" + PowerBackend::kIdleHelper;
    const struct {
        const char* name;
        PowerProfile battery, ac;
        int pkexecExit;
        QStringList pkexecCalls;  // arguments after the program's path
        QString message;
        bool dirtyAfter;
    } cases[] = {
        {"unchanged", profile(0, 0), profile(0, 0), 0, {}, "Power settings applied.", false},
        {"changed", profile(0, 10), profile(0, 10), 0, {"10"}, "Power settings applied.", false},
        {"cancelled", profile(0, 10), profile(0, 10), 126, {"10"}, "Administrator approval was cancelled.", true},
        {"refused",
         profile(0, 10),
         profile(0, 10),
         127,
         {"10"},
         "Could not apply settings: Error executing command as another user: Not authorized",
         true},
        {"sources differ",
         profile(0, 10),
         profile(0, 30),
         0,
         {},
         "Could not apply settings: the login manager has one idle sleep time for both power sources; choose the "
         "same \"Sleep after\" on battery and on the power adapter",
         true},
        {"display",
         profile(5, 0),
         profile(5, 0),
         0,
         {},
         "Could not apply settings: display off: this desktop has no display-off setting that Vorla can change",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRig rig(QString("apply-") + c.name, false);
        rig.tools.setExit(c.pkexecExit);
        auto pm = rig.manager();
        EXPECT_TRUE(pm->sleepNeedsAdmin()) << "logind's idle sleep is changed through pkexec";
        EXPECT_TRUE(pm->lowPowerKnown()) << "power-profiles-daemon answers";
        pm->editSettings(c.battery, c.ac, false, false);
        EXPECT_TRUE(pm->settingsDirty());
        rig.apply(*pm);
        EXPECT_EQ(pm->message().value_or("").toStdString(), c.message.toStdString());
        EXPECT_EQ(pm->settingsDirty(), c.dirtyAfter);
        QStringList calls = rig.tools.log("pkexec.log");
        for (QString& call : calls) {
            EXPECT_TRUE(call.startsWith(helper + " ")) << call.toStdString();
            call.remove(0, helper.size() + 1);
        }
        EXPECT_EQ(calls, c.pkexecCalls);
        if (!c.dirtyAfter) { EXPECT_FALSE(Defaults::shared().text(Key::PowerApplied).isEmpty()); }
    }
}

// GNOME keeps sleep per source as the user's own settings: no pkexec. It has
// one display-off time, so two different ones are refused by name.
TEST(ApplySettings, GnomePerSourceSettingsAndTheDisplayMismatch) {
    SettingsRig rig("apply-gnome", true);
    auto pm = rig.manager();
    EXPECT_FALSE(pm->sleepNeedsAdmin()) << "GNOME's settings are the user's own";
    pm->editSettings(profile(0, 10), profile(0, 0), false, false);
    rig.apply(*pm);
    EXPECT_EQ(pm->message().value_or(""), "Power settings applied.");
    EXPECT_EQ(rig.tools.log("gsettings.log"),
              (QStringList{"sleep-inactive-battery-timeout 600", "sleep-inactive-battery-type suspend"}));
    EXPECT_TRUE(rig.tools.log("pkexec.log").isEmpty());
    EXPECT_EQ(pm->battery().sleep, 10) << "the next reading shows what GNOME now has";

    pm->editSettings(profile(5, 10), profile(10, 0), false, false);
    rig.apply(*pm);
    EXPECT_TRUE(pm->message().value_or("").startsWith(
        "Could not apply settings: GNOME has one display-off time for both power sources"));
    EXPECT_TRUE(pm->settingsDirty()) << "the edits stay for another try";
    EXPECT_EQ(rig.tools.log("gsettings.log").size(), 2) << "nothing more was set";

    pm->editSettings(profile(15, 10), profile(15, 0), false, false);
    rig.apply(*pm);
    EXPECT_EQ(pm->message().value_or(""), "Power settings applied.");
    EXPECT_EQ(rig.tools.log("gsettings.log").value(2), "idle-delay 900");
}

TEST(ApplySettings, LowPowerModeGoesThroughPowerProfilesDaemon) {
    SettingsRig rig("apply-low", false);
    auto pm = rig.manager();
    ASSERT_EQ(rig.activeProfile(), "balanced");
    // The machine running the test may be on either source: wish it on both.
    pm->editSettings(pm->battery(), pm->ac(), true, true);
    rig.apply(*pm);
    EXPECT_EQ(pm->message().value_or(""), "Power settings applied.");
    EXPECT_EQ(rig.activeProfile(), "power-saver");
    EXPECT_TRUE(pm->lowBattery() && pm->lowAC());
    EXPECT_TRUE(rig.tools.log("pkexec.log").isEmpty());
}

namespace {
// A backend that notes what it is asked to set (from the tool pool's
// threads) and answers "applied", after `release` finishes when `hang` is set.
class RecordingBackend : public PowerBackend {
public:
    RecordingBackend() : PowerBackend(QDBusConnection("none"), QDBusConnection("none")) { release.start(); }
    PowerSettings read() override { return {}; }
    std::optional<QVector<InhibitorEntry>> locks() override { return QVector<InhibitorEntry>{}; }
    Outcome apply(const PowerSettings& wish) override {
        const bool wait = [&] {
            QMutexLocker lock(&m_mutex);
            m_calls << QString("apply battery %1/%2 ac %3/%4 low %5/%6")
                           .arg(wish.battery.displaySleep)
                           .arg(wish.battery.sleep)
                           .arg(wish.ac.displaySleep)
                           .arg(wish.ac.sleep)
                           .arg(int(wish.lowBattery))
                           .arg(int(wish.lowAC));
            return hang.load();
        }();
        if (wait) release.future().waitForFinished();
        return {};
    }
    bool setLowPower(bool low) override {
        QMutexLocker lock(&m_mutex);
        m_calls << QString("low power %1").arg(int(low));
        return true;
    }
    QStringList calls() {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    std::atomic<bool> hang = false;
    QPromise<void> release;

private:
    QMutex m_mutex;
    QStringList m_calls;
};
}  // namespace

TEST(ApplySettings, LowPowerModeIsAppliedAgainWhenThePowerSourceChanges) {
    resetDefaults();
    auto rec = std::make_shared<RecordingBackend>();
    bool onAC = true;
    PowerManager::Options o;
    o.clock = [] { return kT0; };
    o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection("none"), QDBusConnection("none"));
    o.readAtStart = false;
    o.lidControl = false;
    o.backend = rec;
    o.onAC = [&] { return onAC; };
    FakeMachine machine;
    auto store = machine.store();
    PowerManager pm(Defaults::shared(), *store, o);

    pm.checkPowerSource();
    EXPECT_TRUE(rec->calls().isEmpty()) << "nothing applied yet";
    pm.editSettings(profile(0, 10), profile(0, 0), true, false);
    pm.applySettings();
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 5000));
    ASSERT_EQ(rec->calls().size(), 1);
    EXPECT_EQ(rec->calls()[0], "apply battery 0/10 ac 0/0 low 1/0");

    pm.checkPowerSource();
    EXPECT_EQ(rec->calls().size(), 1) << "same source: nothing to do";
    onAC = false;
    pm.checkPowerSource();
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 5000));
    ASSERT_EQ(rec->calls().size(), 2);
    EXPECT_EQ(rec->calls()[1], "low power 1") << "the battery's wish";
    onAC = true;
    pm.checkPowerSource();
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 5000));
    EXPECT_EQ(rec->calls().value(2), "low power 0") << "the charger's wish";

    // One wish for both sources: the machine keeps it without help.
    pm.editSettings(profile(0, 10), profile(0, 0), true, true);
    pm.applySettings();
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 5000));
    onAC = false;
    pm.checkPowerSource();
    EXPECT_EQ(rec->calls().size(), 4);
}

TEST(ApplySettings, BusyEndsAfterTheLimitWithTheFailureText) {
    resetDefaults();
    auto rec = std::make_shared<RecordingBackend>();
    rec->hang = true;
    QDateTime t = kT0;
    PowerManager::Options o;
    o.clock = [&] { return t; };
    o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection("none"), QDBusConnection("none"));
    o.readAtStart = false;
    o.lidControl = false;
    o.backend = rec;
    FakeMachine machine;
    auto store = machine.store();
    PowerManager pm(Defaults::shared(), *store, o);

    pm.editSettings(profile(0, 10), profile(0, 10), false, false);
    pm.applySettings();
    EXPECT_TRUE(pm.busy());
    t = kT0.addSecs(119);
    pm.checkBusyLimit();
    EXPECT_TRUE(pm.busy());
    t = kT0.addSecs(120);
    pm.checkBusyLimit();
    EXPECT_FALSE(pm.busy());
    EXPECT_EQ(pm.message().value_or(""), "Could not apply settings: no answer within 120 s");
    EXPECT_TRUE(pm.settingsDirty());

    // The late answer of the first still tells its outcome; the second ends busy.
    pm.applySettings();
    EXPECT_TRUE(pm.busy());
    rec->release.finish();
    ASSERT_TRUE(waitUntil([&] { return pm.pendingTasks() == 0; }, 5000));
    EXPECT_FALSE(pm.busy()) << "both answered";
    EXPECT_EQ(pm.message().value_or(""), "Power settings applied.");
}
