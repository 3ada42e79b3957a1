#include "DBusMock.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include "platform/Defaults.h"
#include "platform/SessionActions.h"
#include "remote/http/RemoteActions.h"

#include <QCoreApplication>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>

using RemoteActions::Params;

namespace {

// Every outside effect of the actions, recorded instead of performed.
struct Fakes {
    QStringList calls;
    bool active = false;  // the session is on
    bool held = true;     // and a lock holds the machine awake
    std::optional<double> remaining;
    RemoteActions::DevState dev;
    int volume = 50;
    bool muted = false;
    int pactlReads = 0;
    qint64 now = 1000;
    QMutex lock;
    QStringList dataDirs;

    RemoteActions::Hooks hooks() {
        RemoteActions::Hooks h;
        h.awakeActive = [this] { return active && held; };
        h.awakeWanted = [this] { return active; };
        h.awakeRemaining = [this] { return remaining; };
        h.awakeSetDuration = [this](std::optional<double> s) {
            calls << (s ? QString("duration %1").arg(*s) : QString("duration none"));
        };
        h.awakeStart = [this] { calls << "start"; };
        h.awakeStop = [this] { calls << "stop"; };
        h.awakeExtend = [this](double s) { calls << QString("extend %1").arg(s); };
        h.devState = [this] { return dev; };
        h.dev = [this](RemoteActions::DevOp op, const QString& id) {
            static const char* names[] = {"pause",    "resume",         "hibernate", "quit",
                                          "wakeLive", "wakeHibernated", "resumeAll"};
            calls << QString("%1 %2").arg(names[int(op)], id).trimmed();
        };
        h.suspend = [this] { calls << "suspend"; };
        h.lock = [this] { calls << "lock"; };
        h.launch = [this](const QStringList& argv) { calls << "launch " + argv.join(' '); };
        h.pactl = [this](const QStringList& args) -> QString {
            QMutexLocker guard(&lock);
            if (args.value(0) == "get-sink-volume") {
                ++pactlReads;
                return QString("Volume: front-left: 1 /  %1% / 0 dB,   front-right: 1 /  %1% / 0 dB").arg(volume);
            }
            if (args.value(0) == "get-sink-mute") return muted ? "Mute: yes" : "Mute: no";
            if (args.value(0) == "set-sink-volume") volume = args.value(2).chopped(1).toInt();
            if (args.value(0) == "set-sink-mute") muted = args.value(2) == "1";
            return {};
        };
        h.clockMs = [this] { return now; };
        h.dataDirs = [this] { return dataDirs; };
        return h;
    }
};

class Actions : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        RemoteActions::resetAudioCache();
        RemoteActions::setHooks(f.hooks());
    }
    void TearDown() override {
        RemoteActions::setHooks({});
        RemoteActions::resetAudioCache();
    }
    Fakes f;
};

RemoteActions::DevEntry entry(const QString& id, double ram, const QString& kind = "Apps") {
    return {id, id + " name", kind, 1.5, ram, false};
}

}  // namespace

TEST_F(Actions, EachActionDoesWhatItsParametersSay) {
    f.dev.items = {entry("a", 10), entry("b", 5), entry("same", 1)};
    f.dev.hibernated = {{"same", "Same"}, {"h", "H"}};
    struct Case {
        bool active;
        QString action;
        Params params;
        QStringList calls;
    };
    const Case cases[] = {
        {false, "sleep", {}, {"suspend"}},
        {false, "lock", {}, {"lock"}},
        {false, "awake.start", {}, {"duration none", "start"}},
        {false, "awake.start", {{"s", "0"}}, {"duration none", "start"}},
        {false, "awake.start", {{"s", "-5"}}, {"duration none", "start"}},
        {false, "awake.start", {{"s", "inf"}}, {"duration none", "start"}},  // infinity never ends the session early
        {false, "awake.start", {{"s", "nan"}}, {"duration none", "start"}},
        {false, "awake.start", {{"s", "abc"}}, {"duration none", "start"}},
        {false, "awake.start", {{"s", "90.5"}}, {"duration 90.5", "start"}},
        {true, "awake.start", {{"s", "3600"}}, {"duration 3600"}},  // already on: only the duration
        {true, "awake.stop", {}, {"stop"}},
        {true, "awake.extend", {{"s", "86400"}}, {"extend 86400"}},
        {true, "awake.extend", {{"s", "86401"}}, {}},
        {true, "awake.extend", {{"s", "0"}}, {}},
        {true, "awake.extend", {{"s", "-1"}}, {}},
        {true, "awake.extend", {{"s", "inf"}}, {}},
        {true, "awake.extend", {{"s", "nan"}}, {}},
        {true, "awake.extend", {{"s", "abc"}}, {}},
        {true, "awake.extend", {}, {}},
        {false, "dev.pause", {{"id", "a"}}, {"pause a"}},
        {false, "dev.pause", {{"id", "nope"}}, {}},  // unknown id: nothing
        {false, "dev.pause", {}, {}},
        {false, "dev.resume", {{"id", "b"}}, {"resume b"}},
        {false, "dev.hibernate", {{"id", "a"}}, {"hibernate a"}},
        {false, "dev.quit", {{"id", "b"}}, {"quit b"}},
        {false, "dev.wake", {{"id", "same"}}, {"wakeHibernated same"}},  // hibernated entry first
        {false, "dev.wake", {{"id", "a"}}, {"wakeLive a"}},
        {false, "dev.wake", {{"id", "h"}}, {"wakeHibernated h"}},
        {false, "dev.wake", {{"id", "nope"}}, {}},
        {false, "dev.resumeAll", {}, {"resumeAll"}},
        {false, "dev.unknown", {{"id", "a"}}, {}},
        {false, "reboot", {}, {}},
    };
    for (const Case& c : cases) {
        f.calls.clear();
        f.active = c.active;
        RemoteActions::perform(c.action, c.params);
        EXPECT_EQ(f.calls, c.calls) << c.action.toStdString() << " "
                                    << c.params.value("s", c.params.value("id")).toStdString();
    }
}

TEST_F(Actions, VolumeArithmeticAndInvalidNumbers) {
    struct Case {
        int volume;
        bool muted;
        QString action;
        Params params;
        int volumeAfter;
        bool mutedAfter;
    };
    const Case cases[] = {
        {95, true, "volume.up", {}, 100, false},  // raising always unmutes
        {100, true, "volume.up", {}, 100, false},
        {5, true, "volume.down", {}, 0, true},  // lowering keeps mute as it was
        {5, false, "volume.down", {}, 0, false},
        {40, false, "mute", {}, 40, true},
        {40, true, "mute", {}, 40, false},
        {40, true, "volume.set", {{"v", "0"}}, 0, false},
        {40, true, "volume.set", {{"v", "100"}}, 100, false},
        {40, true, "volume.set", {{"v", "+7"}}, 7, false},
        {40, true, "volume.set", {{"v", "101"}}, 40, true},
        {40, true, "volume.set", {{"v", "-1"}}, 40, true},
        {40, true, "volume.set", {{"v", "5.5"}}, 40, true},
        {40, true, "volume.set", {{"v", "inf"}}, 40, true},
        {40, true, "volume.set", {{"v", "nan"}}, 40, true},
        {40, true, "volume.set", {{"v", "abc"}}, 40, true},
        {40, true, "volume.set", {{"v", ""}}, 40, true},
        {40, true, "volume.set", {}, 40, true},
    };
    for (const Case& c : cases) {
        f.volume = c.volume;
        f.muted = c.muted;
        const QString answer = RemoteActions::performAudio(c.action, c.params);
        const QString what = c.action + " " + c.params.value("v");
        EXPECT_EQ(f.volume, c.volumeAfter) << what.toStdString();
        EXPECT_EQ(f.muted, c.mutedAfter) << what.toStdString();
        EXPECT_EQ(
            answer,
            QString(R"({"ok":true,"volume":%1,"muted":%2})").arg(c.volumeAfter).arg(c.mutedAfter ? "true" : "false"));
    }
    // Unreadable readings count as 0 and not muted.
    RemoteActions::Hooks h = f.hooks();
    h.pactl = [](const QStringList&) { return QString("Failure: Connection refused"); };
    RemoteActions::setHooks(h);
    EXPECT_EQ(RemoteActions::audioJSON(), R"({"ok":true,"volume":0,"muted":false})");
}

TEST_F(Actions, FakeAudioToolThroughTheConfiguredPath) {
    QTemporaryDir dir;
    const QString script = dir.path() + "/pactl";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "#!/bin/sh\n"
        "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\n"
        "case \"$1\" in\n"
        "  get-sink-volume) echo 'Volume: front-left: 1 /  30% / 0 dB' ;;\n"
        "  get-sink-mute) echo 'Mute: no' ;;\n"
        "esac\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("VORLA_PACTL", script.toLocal8Bit());
    RemoteActions::Hooks h = f.hooks();
    h.pactl = nullptr;  // the real runner, pointed at the fake tool
    RemoteActions::setHooks(h);
    EXPECT_EQ(SessionActions::pactlPath(), script);
    EXPECT_EQ(RemoteActions::performAudio("volume.down", {}), R"({"ok":true,"volume":30,"muted":false})");
    qunsetenv("VORLA_PACTL");
    QFile log(dir.path() + "/calls.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains("set-sink-volume @DEFAULT_SINK@ 20%")) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines.contains("set-sink-mute @DEFAULT_SINK@ 0"));
}

// "active" is true only while a lock holds the machine awake, and only then is
// there a countdown; "wanted" tells the switched-on session apart. A session
// that is on but holds nothing is not started again by "awake.start".
TEST_F(Actions, TheAwakeObjectIsActiveOnlyWhileALockIsHeld) {
    const struct {
        const char* name;
        bool active, held;
        std::optional<double> remaining;
        QJsonObject awake;
        QStringList startCalls;
    } rows[] = {
        {"held, limited",
         true,
         true,
         3596.7,
         {{"active", true}, {"wanted", true}, {"remaining", 3596}},
         {"duration 60"}},
        {"held, no limit",
         true,
         true,
         std::nullopt,
         {{"active", true}, {"wanted", true}, {"remaining", QJsonValue::Null}},
         {"duration 60"}},
        {"on without a lock",
         true,
         false,
         3596.7,
         {{"active", false}, {"wanted", true}, {"remaining", QJsonValue::Null}},
         {"duration 60"}},
        {"off",
         false,
         false,
         std::nullopt,
         {{"active", false}, {"wanted", false}, {"remaining", QJsonValue::Null}},
         {"duration 60", "start"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        f.active = row.active;
        f.held = row.held;
        f.remaining = row.remaining;
        const QJsonObject doc = QJsonDocument::fromJson(RemoteActions::controlJSON(false).toUtf8()).object();
        EXPECT_EQ(doc["awake"].toObject(), row.awake);
        f.calls.clear();
        RemoteActions::perform("awake.start", {{"s", "60"}});
        EXPECT_EQ(f.calls, row.startCalls);
    }
}

TEST_F(Actions, ControlDocumentListsTheLargestTwelveAndCachesTheVolume) {
    for (int i = 0; i < 20; ++i)
        f.dev.items << entry(QString("i%1").arg(i), i * 10.0, i == 19 ? "Dev servers" : "Apps");
    f.dev.items[3].paused = true;
    f.dev.hibernated = {{"h1", "Hib"}};
    f.dev.anyPaused = true;
    f.active = true;
    f.remaining = 59.9;
    f.volume = 33;

    QJsonObject doc = QJsonDocument::fromJson(RemoteActions::controlJSON(true).toUtf8()).object();
    const QJsonArray items = doc["items"].toArray();
    ASSERT_EQ(items.size(), 12);
    EXPECT_EQ(items[0].toObject()["id"], "i19") << "largest memory first";
    EXPECT_EQ(items[11].toObject()["id"], "i8");
    EXPECT_FALSE(items[0].toObject()["canHibernate"].toBool()) << "a dev server cannot hibernate";
    EXPECT_TRUE(items[1].toObject()["canHibernate"].toBool());
    for (const char* key : {"id", "name", "kind", "cpu", "ramMB", "paused", "canHibernate"})
        EXPECT_TRUE(items[0].toObject().contains(key)) << key;
    EXPECT_EQ(doc["awake"].toObject()["remaining"].toInt(), 59) << "whole seconds, toward zero";
    EXPECT_TRUE(doc["awake"].toObject()["active"].toBool());
    EXPECT_TRUE(doc["awake"].toObject()["wanted"].toBool());
    EXPECT_EQ(doc["hibernated"].toArray()[0].toObject()["name"], "Hib");
    EXPECT_TRUE(doc["anyPaused"].toBool());
    EXPECT_TRUE(doc["screen"].toBool());
    EXPECT_EQ(doc["volume"].toInt(), 0) << "no reading yet: the refresh runs in the background";

    ASSERT_TRUE(waitUntil(
        [&] {
            return QJsonDocument::fromJson(RemoteActions::controlJSON(true).toUtf8()).object()["volume"].toInt() == 33;
        },
        5000));
    const int reads = f.pactlReads;
    f.volume = 70;
    f.now += 2900;
    RemoteActions::controlJSON(true);
    RemoteActions::controlJSON(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.pactlReads, reads) << "within 3 s the cache answers";
    f.now += 200;
    ASSERT_TRUE(waitUntil(
        [&] {
            return QJsonDocument::fromJson(RemoteActions::controlJSON(true).toUtf8()).object()["volume"].toInt() == 70;
        },
        5000));
    EXPECT_EQ(f.pactlReads, reads + 1) << "one refresh after the cache expired";

    f.dev = {};
    f.active = false;
    f.remaining.reset();
    doc = QJsonDocument::fromJson(RemoteActions::controlJSON(true).toUtf8()).object();
    EXPECT_EQ(doc["items"].toArray().size(), 0);
    EXPECT_TRUE(doc["items"].isArray());
    EXPECT_TRUE(doc["awake"].toObject()["remaining"].isNull());
    EXPECT_FALSE(QJsonDocument::fromJson(RemoteActions::controlJSON(false).toUtf8()).object()["screen"].toBool());
}

TEST_F(Actions, ApplicationsOpenThroughDesktopEntries) {
    QTemporaryDir data;
    QDir(data.path()).mkpath("applications");
    auto write = [&](const QString& id, const QString& body) {
        QFile f(data.path() + "/applications/" + id + ".desktop");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("[Desktop Entry]\nType=Application\n" + body).toUtf8());
    };
    write("myterm", "Name=My Term\nExec=/usr/bin/myterm --new %U\nCategories=System;TerminalEmulator;\n");
    write("chromium", "Name=Chromium\nExec=/usr/bin/chromium %U\nCategories=Network;WebBrowser;\n");
    write("files", "Name=Files\nExec=/usr/bin/files\nCategories=System;FileManager;\n");
    f.dataDirs = {data.path()};
    RemoteActions::setHooks(f.hooks());
    const std::pair<QString, QStringList> cases[] = {
        {"terminal", {"launch /usr/bin/myterm --new"}},
        {"ChRoMe", {"launch /usr/bin/chromium"}},
        {"finder", {"launch /usr/bin/files"}},
        {"safari", {}},  // nothing like it here: a clean no-op
        {"xcode", {}},
        {"notepad", {}},  // not one of the five
        {"", {}},
    };
    for (const auto& [app, calls] : cases) {
        f.calls.clear();
        RemoteActions::perform("app.open", {{"app", app}});
        EXPECT_EQ(f.calls, calls) << app.toStdString();
    }
    f.calls.clear();
    RemoteActions::perform("app.open", {});
    EXPECT_TRUE(f.calls.isEmpty());
}
