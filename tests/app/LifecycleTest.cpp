// The real program started as a child: how it ends, how a second launch
// meets the first, and what closing the window to the tray gives back. Each run gets its own home, settings, runtime and temporary
// folders, no display and no bus of the machine's.

#include "DBusMock.h"
#include "EndsWithTest.h"
#include "DBusTestSupport.h"
#include "OwnXServer.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const QByteArray kReleaseLine = "quit: resuming the processes this run stopped";
const QByteArray kReopenLine = "reopen: bringing the main window forward";
const QByteArray kReleasedLine = "window closed: released";
constexpr int kPatienceMs = 30000;  // only a bound for a run that went wrong

// One run of `vorla`.
class Instance {
public:
    // `runtimeDir` shared with another instance, or empty for a fresh one.
    explicit Instance(const QString& runtimeDir = {}) {
        const QString root = m_root.path();
        for (const char* d : {"home", "config", "data", "cache", "runtime", "tmp"}) QDir(root).mkpath(d);
        m_runtime = runtimeDir.isEmpty() ? root + "/runtime" : runtimeDir;
        QFile(m_runtime).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SESSION_MANAGER"}) env.remove(v);
        env.insert("HOME", root + "/home");
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("XDG_DATA_HOME", root + "/data");
        env.insert("XDG_CACHE_HOME", root + "/cache");
        env.insert("XDG_RUNTIME_DIR", m_runtime);
        env.insert("TMPDIR", root + "/tmp");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_LOGGING_RULES", "vorla.app.debug=true");
        // No bus at all unless the test brings its own: never the machine's.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
        env.insert("VORLA_NO_SYSTEM_POLL", "1");
        env.insert("VORLA_PROBE_ADDRESS", "127.0.0.1");
        env.insert("VORLA_RELAY_BASE", "ws://127.0.0.1:9");
        env.insert("VORLA_PUSH_BASE", "http://127.0.0.1:9");
        env.insert("VORLA_RELEASES_API", "http://127.0.0.1:9");
        m_proc.setProcessEnvironment(env);
        m_proc.setProgram(QCoreApplication::applicationDirPath() + "/vorla");
        endsWithTest(m_proc);
    }
    ~Instance() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    QString runtimeDir() const { return m_runtime; }
    // Its own home, config, data, cache, runtime and tmp folders live here.
    QString root() const { return m_root.path(); }
    QProcess& process() { return m_proc; }
    qint64 pid() const { return m_proc.processId(); }

    void setEnv(const QString& name, const QString& value) {
        QProcessEnvironment env = m_proc.processEnvironment();
        env.insert(name, value);
        m_proc.setProcessEnvironment(env);
    }
    void removeEnv(const QString& name) {
        QProcessEnvironment env = m_proc.processEnvironment();
        env.remove(name);
        m_proc.setProcessEnvironment(env);
    }

    // Resident memory now, from /proc; -1 when unreadable.
    qint64 residentKb() const {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

    void start(const QStringList& args = {}) {
        m_proc.setArguments(args);
        m_proc.start();
    }

    // Started and listening for a second launch.
    bool waitUntilRunning() {
        const QString socket = m_runtime + QStringLiteral("/vorla-reopen-%1").arg(::getuid());
        QDeadlineTimer deadline(kPatienceMs);
        while (!QFileInfo::exists(socket)) {
            if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning) return false;
            QTest::qWait(20);
        }
        return m_proc.state() == QProcess::Running;
    }

    bool waitForExit(int ms = kPatienceMs) { return m_proc.waitForFinished(ms); }

    QByteArray errors() {
        m_err += m_proc.readAllStandardError();
        return m_err;
    }
    int count(const QByteArray& line) { return errors().count(line); }

    // Waits until `line` has appeared `times` times on standard error,
    // calling `meanwhile` between reads.
    bool waitForLine(const QByteArray& line, int times, const std::function<void()>& meanwhile = {}) {
        QDeadlineTimer deadline(kPatienceMs);
        while (count(line) < times) {
            if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning) return count(line) >= times;
            if (meanwhile) meanwhile();
            m_proc.waitForReadyRead(50);
        }
        return true;
    }

private:
    QTemporaryDir m_root;
    QString m_runtime;
    QProcess m_proc;
    QByteArray m_err;
};

// A private message bus standing in for the system bus, with logind mocked on it.
class MockLogind {
public:
    MockLogind() : m_mock(m_bus, {"--system", "--template", "logind"}) {
        if (m_bus.address().isEmpty() || !m_mock.started()) return;
        m_connection = m_bus.connect("test-system-bus");
        if (DBusMock::waitForName(m_connection, "org.freedesktop.login1", 10000)) m_address = m_bus.address();
    }
    // Empty when the bus or the mock could not be started.
    QString address() const { return m_address; }

    // Sent by logind itself (the mock owns its name), as receivers may insist.
    bool announceShutdown(bool starting) {
        QDBusMessage emitSignal = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                                 "org.freedesktop.DBus.Mock", "EmitSignal");
        emitSignal << QString("org.freedesktop.login1.Manager") << QString("PrepareForShutdown") << QString("b")
                   << QVariant(QVariantList{QVariant::fromValue(QDBusVariant(starting))});
        return m_connection.call(emitSignal, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

private:
    PrivateBus m_bus;
    DBusMock m_mock;
    QDBusConnection m_connection{QString()};
    QString m_address;
};

}  // namespace

TEST(Lifecycle, QuitSignalsResumeStoppedWorkAndExitCleanly) {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        Instance vorla;
        vorla.start();
        ASSERT_TRUE(vorla.waitUntilRunning()) << strsignal(s) << "\n" << vorla.errors().toStdString();
        ASSERT_EQ(::kill(vorla.pid(), s), 0);
        ASSERT_TRUE(vorla.waitForExit()) << strsignal(s);
        EXPECT_EQ(vorla.process().exitStatus(), QProcess::NormalExit) << strsignal(s);
        EXPECT_EQ(vorla.process().exitCode(), 0) << strsignal(s);
        // Once, whichever of the quit paths (signal, end of the loop, exit) came first.
        EXPECT_EQ(vorla.count(kReleaseLine), 1) << strsignal(s) << "\n" << vorla.errors().toStdString();
    }
}

TEST(Lifecycle, ShutdownAnnouncedByLogindQuitsInOrder) {
    MockLogind logind;
    ASSERT_FALSE(logind.address().isEmpty())
        << "private bus with python3-dbusmock's logind did not start (its errors, if any, are above)";
    Instance vorla;
    vorla.setEnv("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    vorla.start();
    ASSERT_TRUE(vorla.waitUntilRunning()) << vorla.errors().toStdString();
    // Vorla may still be subscribing when it starts listening: announce until it goes.
    QDeadlineTimer deadline(kPatienceMs);
    while (!vorla.waitForExit(200) && !deadline.hasExpired()) ASSERT_TRUE(logind.announceShutdown(true));
    ASSERT_EQ(vorla.process().state(), QProcess::NotRunning) << vorla.errors().toStdString();
    EXPECT_EQ(vorla.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vorla.process().exitCode(), 0);
    EXPECT_EQ(vorla.count(kReleaseLine), 1) << vorla.errors().toStdString();
}

// The offscreen platform has no tray: the window is the only way back to Vorla.
TEST(Lifecycle, WithoutTrayClosingTheWindowQuits) {
    Instance vorla;
    vorla.start({"-debugCloseWindow", "true"});  // closes the main window 4 s after start
    ASSERT_TRUE(vorla.waitUntilRunning()) << vorla.errors().toStdString();
    ASSERT_TRUE(vorla.waitForExit()) << vorla.errors().toStdString();
    EXPECT_EQ(vorla.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vorla.process().exitCode(), 0);
    EXPECT_EQ(vorla.count(kReleaseLine), 1) << vorla.errors().toStdString();
}

TEST(Lifecycle, SecondLaunchBringsTheFirstForwardAndSaysSo) {
    Instance first;
    first.start();
    ASSERT_TRUE(first.waitUntilRunning()) << first.errors().toStdString();

    struct Case {
        QStringList args;
        QByteArray line;
    };
    const Case cases[] = {
        {{}, "Vorla is already running; its window was brought forward.\n"},
        {{"-startPage", "CPU"},
         "Vorla is already running; its window was brought forward. Quit it first to start with these arguments.\n"},
    };
    int reopens = 0;
    for (const Case& c : cases) {
        // Another shell: its own TMPDIR, the same runtime folder.
        Instance second(first.runtimeDir());
        second.start(c.args);
        ASSERT_TRUE(second.waitForExit()) << c.args.join(' ').toStdString();
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_EQ(second.process().readAllStandardOutput().toStdString(), c.line.toStdString());
        EXPECT_TRUE(first.waitForLine(kReopenLine, ++reopens)) << first.errors().toStdString();
    }
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

// With a tray, closing the window leaves Vorla running and gives back what
// the window used; a second launch brings the window back.
TEST(Lifecycle, ClosedToTheTrayTheWindowGivesItsMemoryBackAndReturnsOnReopen) {
    PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    dbustest::FakeWatcher watcher(bus.address(), true);
    ASSERT_TRUE(watcher.ok);
    Instance vorla;
    vorla.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    vorla.removeEnv("VORLA_NO_SYSTEM_POLL");     // the tray is found on the session bus
    vorla.start({"-debugCloseWindow", "true"});  // closes the main window 4 s after start
    ASSERT_TRUE(vorla.waitUntilRunning()) << vorla.errors().toStdString();
    // The most it held while the window was open, however long a busy
    // machine took to paint it before the close.
    qint64 open = 0;
    ASSERT_TRUE(vorla.waitForLine(kReleasedLine, 1, [&] { open = std::max(open, vorla.residentKb()); }))
        << vorla.errors().toStdString();
    ASSERT_GT(open, 0);
    EXPECT_EQ(vorla.process().state(), QProcess::Running);
    const qint64 closed = vorla.residentKb();
    EXPECT_LT(closed, open) << "open " << open << " kB, closed " << closed << " kB";

    Instance second(vorla.runtimeDir());
    second.start();
    ASSERT_TRUE(second.waitForExit());
    ASSERT_TRUE(vorla.waitForLine(kReopenLine, 1)) << vorla.errors().toStdString();
    // Back on screen it pages in what it needs and carries on.
    EXPECT_TRUE(waitUntil([&] { return vorla.residentKb() > closed || vorla.process().state() != QProcess::Running; },
                          kPatienceMs));
    EXPECT_EQ(vorla.process().state(), QProcess::Running) << vorla.errors().toStdString();
    EXPECT_GT(vorla.residentKb(), closed);
}

// A session bus tray that holds its name but never answers (a hung panel):
// the window opens when the tray items give up waiting for it, before they
// settle for XEmbed, whose set-up in Qt waits on that same silent tray.
TEST(Lifecycle, ASilentTrayDoesNotKeepTheWindowClosed) {
    PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    QProcess probe;
    probe.start("/usr/bin/python3", {"-c", "import dbus"});
    if (!probe.waitForFinished(kPatienceMs) || probe.exitCode() != 0)
        GTEST_SKIP() << "no python3-dbus for a tray that never answers";
    OwnXServer x(QStringLiteral("640x480x24"));
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    // Owns the watcher's name and never reads a message, until its input closes.
    QProcess silent;
    endsWithTest(silent);
    silent.start("/usr/bin/python3", {"-c",
                                      "import dbus, sys\n"
                                      "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                                      "bus.request_name('org.kde.StatusNotifierWatcher')\n"
                                      "print('owned', flush=True)\n"
                                      "sys.stdin.read()\n",
                                      bus.address()});
    // The line may come in more than one read.
    while (!silent.canReadLine() && silent.waitForReadyRead(kPatienceMs)) {
    }
    ASSERT_TRUE(silent.canReadLine()) << silent.readAllStandardError().toStdString();
    ASSERT_EQ(silent.readLine(), "owned\n");

    Instance vorla;
    vorla.setEnv("QT_QPA_PLATFORM", "xcb");
    vorla.setEnv("DISPLAY", x.display());
    vorla.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    vorla.removeEnv("VORLA_NO_SYSTEM_POLL");   // the tray is looked for on the session bus
    vorla.setEnv("VORLA_STARTUP_TRACE", "1");  // the milestones on stderr
    vorla.start();
    ASSERT_TRUE(vorla.waitForLine(" window shown\n", 1)) << vorla.errors().toStdString();
    EXPECT_EQ(vorla.count(" tray icon made\n"), 0) << "the window waited for the tray items";
    // The tray goes away: the items settle for XEmbed and Vorla carries on.
    silent.closeWriteChannel();
    ASSERT_TRUE(silent.waitForFinished(kPatienceMs));
    EXPECT_TRUE(vorla.waitForLine(" tray icon made\n", 1)) << vorla.errors().toStdString();
    EXPECT_EQ(vorla.process().state(), QProcess::Running) << vorla.errors().toStdString();
}

// At logout the X server often goes first, and Qt's X11 plugin then ends the
// process with exit(): the release still runs.
TEST(Lifecycle, XServerGoneFirstStillReleases) {
    OwnXServer x(QStringLiteral("640x480x24"));
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    Instance vorla;
    vorla.setEnv("QT_QPA_PLATFORM", "xcb");
    vorla.setEnv("DISPLAY", x.display());
    vorla.start();
    ASSERT_TRUE(vorla.waitUntilRunning()) << vorla.errors().toStdString();
    x.stop();
    ASSERT_TRUE(vorla.waitForExit()) << vorla.errors().toStdString();
    EXPECT_EQ(vorla.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vorla.count(kReleaseLine), 1) << vorla.errors().toStdString();
}

TEST(Lifecycle, AStartRemovesWhatKilledWritesAndUpdatesLeftAndNothingElse) {
    Instance vorla;
    const QDir root(vorla.root());
    ASSERT_TRUE(root.mkpath("config/Vorla"));
    const QString ourWork = root.filePath("tmp/vorla-update-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f21");
    const QString userFolder = root.filePath("tmp/vorla-update-0b7f6c1e-3d7a-4f57-9d0c-2c1e5a0b9f22");
    ASSERT_TRUE(QDir().mkpath(ourWork + "/Vorla.app"));
    ASSERT_TRUE(QDir().mkpath(userFolder));
    {
        QFile mine(userFolder + "/notes.txt");
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }
    struct File {
        const char* name;  // in config/Vorla
        QByteArray text;
        bool removed;
    };
    const File files[] = {
        {"settings.json", "{\"remoteToken\": \"pair-code\", \"update.workFolders\": [\"" + ourWork.toUtf8() + "\"]}",
         false},
        {"settings.json.tmp-Ab3xYz", R"({"remoteToken": "pair-code"})", true},
        {"settings.json.q7RzX1", R"({"remoteToken": "pair-code"})", true},
        {"settings.json.backup", R"({"remoteToken": "pair-code"})", false},
    };
    for (const File& f : files) {
        QFile file(root.filePath(QString("config/Vorla/") + f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(f.text);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    vorla.start();
    ASSERT_TRUE(vorla.waitUntilRunning()) << vorla.errors().toStdString();
    auto gone = [&](const QString& path) {
        QDeadlineTimer deadline(kPatienceMs);
        while (QFileInfo::exists(path)) {
            if (deadline.hasExpired() || vorla.process().state() == QProcess::NotRunning) return false;
            vorla.process().waitForReadyRead(50);
        }
        return true;
    };
    EXPECT_TRUE(gone(ourWork)) << "the work folder Vorla recorded";
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = root.filePath(QString("config/Vorla/") + f.name);
        if (f.removed)
            EXPECT_TRUE(gone(path));
        else
            EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_TRUE(QFileInfo::exists(userFolder + "/notes.txt")) << "a folder of the same name that Vorla never made";
}
