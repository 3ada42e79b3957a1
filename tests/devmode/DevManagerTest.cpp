#include "AppFolder.h"
#include "Children.h"
#include "FixtureManager.h"
#include "ProcTree.h"
#include "TestUtil.h"

#include "devmode/DevManager.h"
#include "devmode/DevViews.h"
#include "platform/Defaults.h"
#include "platform/SettingsKeys.h"

#include <QJsonArray>
#include <QTimeZone>
#include <csignal>
#include <gtest/gtest.h>

using Settings::Key;

namespace {
template <typename T>
void await(QCoro::Task<T>&& task) {
    bool done = false;
    auto wrap = [&]() -> QCoro::Task<void> {
        co_await task;
        done = true;
    };
    auto t = wrap();
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
}
}  // namespace

TEST(DevManagerState, CreationReadsTheStoredSettings) {
    resetDefaults();
    auto& d = Defaults::shared();
    d.set(Key::DevMode, "pause");  // raw values match exactly
    d.set(Key::DevResume, "5");
    d.set(Key::DevExcluded, QJsonArray{"srv", "emu"});
    const QVector<HibernatedItem> two = {
        {"app:/a.desktop", "A", "app", QString("/a.desktop"), {}, {}, QDateTime::currentDateTimeUtc()},
        {"emu", "Android Emulator", "emu", {}, QString("Pixel"), {}, QDateTime::currentDateTimeUtc()}};
    d.set(Key::DevHibernated, QString::fromUtf8(DevStore::encodeHibernated(two)));
    DevManager dm(Defaults::shared(), DevManager::Options{});
    EXPECT_EQ(dm.mode(), DevMode::hibernate);
    EXPECT_EQ(dm.resumeAfter(), 0);
    EXPECT_EQ(dm.excluded(), (QSet<QString>{"srv", "emu"}));
    ASSERT_EQ(dm.hibernated.size(), 2);
    EXPECT_EQ(dm.hibernated[0].id, "app:/a.desktop");
    EXPECT_EQ(dm.hibernated[1].avd, "Pixel");
    EXPECT_FALSE(dm.scanned);
    EXPECT_EQ(dm.watchers(), 0);
    EXPECT_FALSE(dm.timerActive());  // creation starts nothing

    dm.setMode(DevMode::pause);
    dm.setMode(DevMode::pause);
    EXPECT_EQ(d.get(Key::DevMode).toString(), "Pause");
    dm.setResumeAfter(15);
    EXPECT_EQ(d.get(Key::DevResume).toDouble(), 15);
    dm.setExcluded({"sim"});
    EXPECT_EQ(d.get(Key::DevExcluded).toArray(), QJsonArray{"sim"});

    d.set(Key::DevResume, 1.5);
    d.set(Key::DevHibernated, "[{\"id\":\"a\"}]");
    DevManager other(Defaults::shared(), DevManager::Options{});
    EXPECT_EQ(other.resumeAfter(), 0);
    EXPECT_TRUE(other.hibernated.isEmpty());
    EXPECT_EQ(d.get(Key::DevHibernated).toString(), "[{\"id\":\"a\"}]");  // left for the next save
}

// Records an earlier version stored with 2001-based dates are stored again
// in Unix time at creation, once; today's records are left as they are.
TEST(DevManagerState, OlderHibernatedDatesAreStoredAgainInUnixTime) {
    resetDefaults();
    auto& d = Defaults::shared();
    const QString older = R"([{"id":"emu","name":"Android Emulator","kind":"emu","avd":"Pixel","date":800000000.25}])";
    d.set(Key::DevHibernated, older);
    DevManager dm(Defaults::shared(), DevManager::Options{});
    ASSERT_EQ(dm.hibernated.size(), 1);
    const QDateTime when = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).addMSecs(800000000250);
    EXPECT_EQ(dm.hibernated[0].date, when);
    const QString stored = d.get(Key::DevHibernated).toString();
    EXPECT_FALSE(stored.contains("\"date\"")) << stored.toStdString();
    bool stillOlder = true;
    const auto back = DevStore::decodeHibernated(stored.toUtf8(), &stillOlder);
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_FALSE(stillOlder);
    EXPECT_EQ(back->first().date, when);
    EXPECT_EQ(back->first().avd, "Pixel");

    // Today's form: creation writes nothing.
    const QString today = R"([{"id":"a","name":"A","kind":"app","time":1800000000}])";
    d.set(Key::DevHibernated, today);
    DevManager again(Defaults::shared(), DevManager::Options{});
    EXPECT_EQ(d.get(Key::DevHibernated).toString(), today);
}

TEST(DevManagerScan, WatchersScanAndPublish) {
    FixtureManager f;
    f.bootAt(f.clock.addSecs(-3600));
    const QString code = f.apps.program("opt/code/code");
    const QString entry =
        f.apps.entry("code", "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nExec=" + code + "\n");
    f.tree.add({.pid = 30, .exe = "/usr/bin/node", .rssAnonKB = 1024});
    f.tree.add({.pid = 31, .exe = "/usr/bin/vite"});
    // Opened after both records were made.
    f.tree.add({.pid = 40, .exe = code, .startTime = f.startTicks(f.clock.addSecs(5)), .rssAnonKB = 512 * 1024});
    f.gpu = {{30, "node", 0.25, 0}, {31, "vite", 0.10, 0}, {77, "x", 0.5, 0}};
    auto& dm = f.make();
    dm.scanEveryMs = 60000;  // the scans counted below are the test's own, however slow the machine
    dm.hibernated = {{"app:" + entry, "Visual Studio Code", "app", entry, {}, {}, f.clock},
                     {"app:/other.desktop", "Other", "app", QString("/other.desktop"), {}, {}, f.clock}};
    dm.quitAsked = {{"emu", f.clock}, {"srv", f.clock}};

    dm.beginWatching();
    EXPECT_TRUE(dm.timerActive());
    EXPECT_TRUE(dm.scanning() || dm.tick() == 1) << "the first watcher starts a scan";
    dm.beginWatching();  // only counts
    EXPECT_EQ(dm.watchers(), 2);
    ASSERT_TRUE(waitUntil([&] { return dm.scanned; }, 5000));
    EXPECT_EQ(dm.tick(), 1);
    ASSERT_EQ(dm.items.size(), 2);
    EXPECT_EQ(dm.items[0].id, "app:" + entry);  // larger first
    const DevItem* srv = f.item("srv");
    ASSERT_TRUE(srv);
    EXPECT_NEAR(srv->gpu, 0.35, 1e-12);
    EXPECT_EQ(dm.items[0].gpu, 0);
    EXPECT_EQ(dm.quitAsked.keys(), QList<QString>{"srv"});
    ASSERT_EQ(dm.hibernated.size(), 1);  // its application runs again
    EXPECT_EQ(dm.hibernated[0].id, "app:/other.desktop");
    EXPECT_NEAR(dm.totalRAM(), 513, 1e-9);

    // A scan while one runs is dropped. (On a busy machine the first may be
    // over before the call returns: then the second is a scan of its own.)
    dm.scan();
    const bool stillScanning = dm.scanning();
    dm.scan();
    ASSERT_TRUE(waitUntil([&] { return !dm.scanning(); }, 5000));
    EXPECT_EQ(dm.tick(), stillScanning ? 2 : 3);

    dm.endWatching();
    dm.endWatching();
    dm.endWatching();
    EXPECT_EQ(dm.watchers(), 0);
    EXPECT_FALSE(dm.timerActive());
    // A scan already on its way still publishes after the last watcher left.
    f.tree.remove(31);
    f.tree.remove(30);
    const int before = dm.tick();
    dm.beginWatching();
    dm.endWatching();
    ASSERT_TRUE(waitUntil([&] { return dm.tick() == before + 1; }, 5000));
    EXPECT_FALSE(f.item("srv"));
    EXPECT_TRUE(dm.quitAsked.isEmpty());
}

TEST(DevManagerActions, SignalsRecordWhatWasStopped) {
    FixtureManager f;
    f.tree.add({.pid = 30, .exe = "/usr/bin/node"});
    f.tree.add({.pid = 31, .exe = "/usr/bin/vite"});
    auto& dm = f.make();
    dm.signal({}, SIGSTOP);
    EXPECT_FALSE(Defaults::shared().contains(Key::DevFrozen));
    ASSERT_TRUE(f.scanNow());
    const DevItem srv = *f.item("srv");
    dm.pause(srv);
    dm.pause(srv);  // again: recorded once each
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGSTOP}, {31, SIGSTOP}, {30, SIGSTOP}, {31, SIGSTOP}}));
    EXPECT_EQ(f.frozenKey(), (QStringList{"30:node", "31:vite"}));
    EXPECT_EQ(dm.frozen().size(), 2);

    // Waking goes by the stopped flags of the caller's item.
    DevItem seen = srv;
    seen.procs[1].stopped = true;
    f.sent.clear();
    dm.wake(seen);
    EXPECT_EQ(f.sent, (QVector<Sent>{{31, SIGCONT}}));
    EXPECT_EQ(f.frozenKey(), QStringList{"30:node"});

    // A server cannot be hibernated; nothing is signalled.
    f.sent.clear();
    await(dm.hibernate(srv));
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_EQ(dm.message, "Dev servers can't be hibernated. Use Pause or Off.");

    // Quitting a server: its paused processes first, then SIGTERM; the request is remembered.
    await(dm.quit(seen));
    EXPECT_EQ(f.sent, (QVector<Sent>{{31, SIGCONT}, {30, SIGTERM}, {31, SIGTERM}}));
    EXPECT_TRUE(dm.quitAsked.contains("srv"));
    f.sent.clear();
    dm.forceQuit(seen);
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGCONT}, {30, SIGKILL}, {31, SIGCONT}, {31, SIGKILL}}));
    EXPECT_FALSE(dm.quitAsked.contains("srv"));
    EXPECT_EQ(f.frozenKey(), QStringList{"30:node"});  // the forced quit leaves the record to the quit clean-up

    // At quit every process this run stopped is continued, and the key goes.
    f.sent.clear();
    dm.releaseAllForQuit();
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGCONT}}));
    EXPECT_FALSE(Defaults::shared().contains(Key::DevFrozen));
}

TEST(DevManagerActions, BrowsersHibernateTheirTabsAndAppsAreRemembered) {
    FixtureManager f;
    const QString chrome = f.apps.program("opt/chrome/chrome");
    const QString notes = f.apps.program("opt/notes/notes");
    const QString chromeEntry =
        f.apps.entry("chromium", "[Desktop Entry]\nType=Application\nName=Chromium\nExec=" + chrome + "\n");
    const QString notesEntry =
        f.apps.entry("notes", "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + notes + "\n");
    f.tree.add({.pid = 50, .exe = chrome, .rssAnonKB = 400 * 1024, .args = {chrome}});
    f.tree.add({.pid = 51, .exe = chrome, .args = {chrome, "--type=renderer"}});
    f.tree.add({.pid = 52, .exe = chrome, .args = {chrome, "--type=gpu-process"}});
    f.tree.add({.pid = 60, .exe = notes, .rssAnonKB = 400 * 1024});
    auto& dm = f.make();
    ASSERT_TRUE(f.scanNow());
    const DevItem* browser = f.item("app:" + chromeEntry);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->kind, DevKind::browser);
    await(dm.hibernate(*browser));
    EXPECT_EQ(f.sent, (QVector<Sent>{{51, SIGSTOP}, {52, SIGSTOP}}));
    EXPECT_EQ(dm.message, "Chromium: tabs hibernated (0% CPU). Use Wake to bring them back.");

    // An app without windows to close gets SIGTERM and a record to wake it by.
    f.sent.clear();
    await(dm.hibernate(*f.item("app:" + notesEntry)));
    EXPECT_EQ(f.sent, (QVector<Sent>{{60, SIGTERM}}));
    ASSERT_EQ(dm.hibernated.size(), 1);
    EXPECT_EQ(dm.hibernated[0].kind, "app");
    EXPECT_EQ(dm.hibernated[0].appPath, notesEntry);
    EXPECT_EQ(dm.hibernated[0].date, f.clock);
    const auto stored = DevStore::decodeHibernated(Defaults::shared().get(Key::DevHibernated).toString().toUtf8());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1);
    // Hibernating again replaces the record.
    await(dm.hibernate(*f.item("app:" + notesEntry)));
    EXPECT_EQ(dm.hibernated.size(), 1);

    await(dm.wake(dm.hibernated[0]));
    EXPECT_TRUE(dm.hibernated.isEmpty());
    EXPECT_EQ(dm.message, QString("Waking Notes\u2026"));
    EXPECT_EQ(Defaults::shared().get(Key::DevHibernated).toString(), "[]");
}

TEST(DevManagerActions, AnAppThatTakesAMomentToQuitKeepsItsRecord) {
    FixtureManager f;
    f.bootAt(f.clock.addSecs(-3600));
    const QString notes = f.apps.program("opt/notes/notes");
    const QString entry = f.apps.entry("notes", "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + notes + "\n");
    f.tree.add({.pid = 60, .exe = notes, .startTime = f.startTicks(f.clock.addSecs(-600)), .rssAnonKB = 400 * 1024});
    auto& dm = f.make();
    ASSERT_TRUE(f.scanNow());
    ASSERT_TRUE(f.item("app:" + entry));
    await(dm.hibernate(*f.item("app:" + entry)));
    EXPECT_EQ(f.sent, (QVector<Sent>{{60, SIGTERM}}));
    ASSERT_EQ(dm.hibernated.size(), 1);

    // A second later it still runs: the scan right after the signal lists it.
    f.clock = f.clock.addSecs(1);
    ASSERT_TRUE(f.scanNow());
    ASSERT_TRUE(f.item("app:" + entry));
    EXPECT_EQ(dm.hibernated.size(), 1) << "Hibernate must not turn into Quit";
    EXPECT_TRUE(dm.anyFrozenOrHibernated());

    // It ended; opened again later, it is a new process and the record goes.
    f.tree.remove(60);
    ASSERT_TRUE(f.scanNow());
    EXPECT_EQ(dm.hibernated.size(), 1);
    f.clock = f.clock.addSecs(60);
    f.tree.add({.pid = 61, .exe = notes, .startTime = f.startTicks(f.clock.addSecs(-2)), .rssAnonKB = 400 * 1024});
    ASSERT_TRUE(f.scanNow());
    EXPECT_TRUE(dm.hibernated.isEmpty());
}

TEST(DevManagerActions, WindowsAreAskedToCloseOnlyWhereASignalCouldGo) {
    struct Case {
        const char* what;
        QVector<qint32> pids;
        bool windowsClose;
        QVector<QSet<qint32>> asked;
        QVector<Sent> sent;
        bool remembered;
    };
    const Case cases[] = {
        {"the app's window, never Vorla's", {60, 999}, true, {{60}}, {}, true},
        {"Vorla and the panel only", {999, 61}, true, {}, {}, false},
        {"no window to close", {60, 61}, false, {{60}}, {{60, SIGTERM}}, true},
        {"another user's process", {62}, true, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureManager f;
        f.tree.add({.pid = 60, .exe = "/opt/notes/notes"});
        f.tree.add({.pid = 61, .exe = "/usr/bin/trayer"});
        f.tree.add({.pid = 62, .exe = "/opt/notes/notes", .uid = 0});
        f.tree.add({.pid = 999, .exe = "/opt/notes/notes"});  // Vorla, as far as the tree says
        f.windowsClose = c.windowsClose;
        auto& dm = f.make();
        DevItem item{"app:/x/notes.desktop", "Notes", DevKind::app, QString("/x/notes.desktop"), {}, 0};
        for (qint32 pid : c.pids) {
            DevProc p;
            p.id = pid;
            p.name = "notes";
            item.procs.append(p);
        }
        bool done = false;
        auto t = [&]() -> QCoro::Task<void> { done = co_await dm.hibernate(item); }();
        ASSERT_TRUE(waitUntil([&] { return t.isReady(); }, 5000));
        EXPECT_EQ(f.closed, c.asked);
        EXPECT_EQ(f.sent, c.sent);
        EXPECT_EQ(done, c.remembered);
        EXPECT_EQ(dm.hibernated.size(), c.remembered ? 1 : 0) << "nothing to wake when nothing was asked to quit";
    }
}

TEST(DevManagerScan, FlatpakAndSnapAppsAreItemsOfTheirEntries) {
    struct Case {
        const char* what;
        const char* id;
        QString entry;
        FakeProc proc;
        QByteArray flatpakInfo;
        DevKind kind;
    };
    FakeProc slack{.pid = 60, .exe = "/app/extra/slack/slack", .rssAnonKB = 900 * 1024};
    FakeProc firefox{.pid = 60, .exe = "/app/lib/firefox/firefox", .rssAnonKB = 900 * 1024};
    FakeProc spotify{.pid = 60, .exe = "/snap/core22/1380/usr/bin/python3", .rssAnonKB = 900 * 1024};
    spotify.cgroup = "0::/user.slice/user-4242.slice/user@4242.service/app.slice/snap.spotify.spotify-6a7c3f0e.scope\n";
    FakeProc code{.pid = 60, .exe = "/snap/code/174/usr/share/code/code", .rssAnonKB = 900 * 1024};
    const Case cases[] = {
        {"Flatpak", "com.slack.Slack",
         "Name=Slack\nExec=/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=slack --file-forwarding "
         "com.slack.Slack @@u %U @@\n",
         slack,
         "[Application]\nname=com.slack.Slack\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n\n"
         "[Instance]\ninstance-id=2270412513\n",
         DevKind::app},
        {"Flatpak browser named by its key", "org.mozilla.firefox",
         "Name=Firefox\nExec=flatpak run --command=firefox org.mozilla.firefox %u\nX-Flatpak=org.mozilla.firefox\n",
         firefox, "[Application]\nname=org.mozilla.firefox\n", DevKind::browser},
        {"snap by its cgroup scope",
         "spotify_spotify",
         "Name=Spotify\nExec=env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/spotify_spotify.desktop "
         "/snap/bin/spotify %U\nX-SnapInstanceName=spotify\n",
         spotify,
         {},
         DevKind::app},
        {"snap by its folder",
         "code_code",
         "Name=Visual Studio Code\nExec=/snap/bin/code --force-user-env %F\n",
         code,
         {},
         DevKind::app},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureManager f;
        const QString entry = f.apps.entry(c.id, "[Desktop Entry]\nType=Application\n" + c.entry);
        f.tree.add(c.proc);
        if (!c.flatpakInfo.isEmpty()) f.tree.write("proc/60/root/.flatpak-info", c.flatpakInfo);
        // A program of the same name outside the sandbox is not the application.
        f.tree.add({.pid = 61, .exe = "/usr/bin/" + QFileInfo(c.proc.exe).fileName(), .rssAnonKB = 900 * 1024});
        auto& dm = f.make();
        ASSERT_TRUE(f.scanNow());
        const DevItem* item = f.item("app:" + entry);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->kind, c.kind);
        EXPECT_EQ(item->appPath, entry);
        ASSERT_EQ(item->procs.size(), 1);
        EXPECT_EQ(item->procs[0].id, 60);

        // Quit and wake go through the entry.
        const DevItem copy = *item;
        if (c.kind == DevKind::browser) {
            await(dm.quit(copy));
            EXPECT_EQ(f.sent, (QVector<Sent>{{60, SIGTERM}}));
            continue;
        }
        await(dm.hibernate(copy));
        EXPECT_EQ(f.sent, (QVector<Sent>{{60, SIGTERM}}));
        // The tree has no boot time: the program still listed cannot be told
        // from one opened again, and the record stays.
        ASSERT_TRUE(f.scanNow());
        ASSERT_EQ(dm.hibernated.size(), 1);
        await(dm.wake(dm.hibernated[0]));
        EXPECT_EQ(f.opened, QStringList{entry});
    }
}

TEST(DevManagerPowerDown, NeverStopsTheDesktopOrVorla) {
    FixtureManager f;
    // A desktop entry that claims the panel's program: the panel is neither
    // listed nor counted, let alone signalled.
    const QString panel = f.apps.program("opt/panel/xfce4-panel");
    f.apps.entry("panel-launcher", "[Desktop Entry]\nType=Application\nName=Panel\nExec=" + panel + "\n");
    f.tree.add({.pid = 30, .exe = "/usr/bin/node", .rssAnonKB = 1024});
    FakeProc sessionService{.pid = 31, .exe = "/usr/bin/node"};
    sessionService.cgroup = "0::/user.slice/user-1000.slice/user@1000.service/session.slice/node-helper.service\n";
    f.tree.add(sessionService);
    // The login's session leader, started by the display manager as root.
    f.tree.add({.pid = 20, .exe = "/usr/sbin/lightdm", .uid = 0, .session = 20});
    f.tree.add({.pid = 32, .exe = "/usr/bin/node", .ppid = 20, .session = 32});
    f.tree.add({.pid = 999, .exe = "/usr/bin/node"});  // Vorla itself, as far as the tree says
    f.tree.add({.pid = 40, .exe = panel, .rssAnonKB = 500 * 1024});
    f.tree.add({.pid = 41, .exe = "/usr/bin/Xorg", .rssAnonKB = 500 * 1024});
    auto& dm = f.make();
    dm.setMode(DevMode::pause);
    dm.setResumeAfter(15);
    ASSERT_TRUE(f.scanNow());
    ASSERT_EQ(dm.items.size(), 1);
    QVector<qint32> listed;
    for (const DevProc& p : dm.items.first().procs) listed << p.id;
    EXPECT_EQ(listed, QVector<qint32>{30}) << "the session's, the login's and Vorla's own are no part of an item";

    // Cancel changes nothing.
    DevManager::PowerDownText asked;
    await(dm.powerDownAll([&](const DevManager::PowerDownText& t) {
        asked = t;
        return false;
    }));
    EXPECT_EQ(asked.title, "Pause 1 item?");
    EXPECT_EQ(asked.button, "Pause all");
    EXPECT_EQ(asked.sentence, "They will freeze and use no CPU, GPU or battery until resumed.");
    EXPECT_TRUE(asked.lines.startsWith(QString("\u2022 Node & dev servers, "))) << asked.lines.toStdString();
    EXPECT_FALSE(asked.lines.contains("Panel"));
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_FALSE(dm.message);
    EXPECT_FALSE(dm.busy);

    await(dm.powerDownAll([](const DevManager::PowerDownText&) { return true; }));
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGSTOP}}));
    EXPECT_EQ(dm.message, "Done: 1 item paused.");
    EXPECT_FALSE(dm.busy);
    ASSERT_TRUE(dm.resumeAt);
    EXPECT_EQ(*dm.resumeAt, f.clock.addSecs(15 * 60));
    EXPECT_TRUE(dm.resumeArmed());

    // The automatic resume waits for its time, then continues what the scan saw stopped.
    f.tree.add({.pid = 30, .exe = "/usr/bin/node", .state = 'T', .rssAnonKB = 1024});
    ASSERT_TRUE(f.scanNow());
    f.sent.clear();
    f.clock = f.clock.addSecs(14 * 60);
    dm.housekeeping();
    EXPECT_TRUE(f.sent.isEmpty());
    f.clock = f.clock.addSecs(60);
    dm.housekeeping();
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGCONT}}));
    EXPECT_EQ(dm.message, "Auto-resumed paused items.");
    EXPECT_FALSE(dm.resumeAt);
    EXPECT_FALSE(dm.resumeArmed());
}

TEST(DevManagerPowerDown, ServersStartedInTerminalPanesArePaused) {
    FixtureManager f;
    // "xterm -e npm run dev" and tmux's pane: the tool leads a session of its own.
    f.tree.add({.pid = 70, .exe = "/usr/bin/xterm"});
    f.tree.add({.pid = 71, .exe = "/usr/bin/npm", .ppid = 70, .session = 71});
    f.tree.add({.pid = 72, .exe = "/usr/bin/node", .ppid = 71, .session = 71, .rssAnonKB = 1024});
    f.tree.add({.pid = 80, .exe = "/usr/bin/tmux", .session = 80});
    f.tree.add({.pid = 81, .exe = "/usr/bin/npm", .ppid = 80, .session = 81});
    f.tree.add({.pid = 82, .exe = "/usr/bin/node", .ppid = 81, .session = 81, .rssAnonKB = 1024});
    auto& dm = f.make();
    dm.setMode(DevMode::pause);
    ASSERT_TRUE(f.scanNow());
    ASSERT_TRUE(f.item("srv"));
    await(dm.powerDownAll([](const DevManager::PowerDownText&) { return true; }));
    QVector<Sent> sorted = f.sent;
    std::sort(sorted.begin(), sorted.end(), [](const Sent& a, const Sent& b) { return a.pid < b.pid; });
    EXPECT_EQ(sorted, (QVector<Sent>{{71, SIGSTOP}, {72, SIGSTOP}, {81, SIGSTOP}, {82, SIGSTOP}}));
    EXPECT_EQ(dm.message, "Done: 1 item paused.");

    // In quit mode the same: each gets SIGTERM.
    f.sent.clear();
    dm.resumeAll();
    dm.setMode(DevMode::quit);
    ASSERT_TRUE(f.scanNow());
    await(dm.powerDownAll([](const DevManager::PowerDownText&) { return true; }));
    sorted.clear();
    for (const Sent& x : f.sent)
        if (x.sig == SIGTERM) sorted.append(x);
    std::sort(sorted.begin(), sorted.end(), [](const Sent& a, const Sent& b) { return a.pid < b.pid; });
    EXPECT_EQ(sorted, (QVector<Sent>{{71, SIGTERM}, {72, SIGTERM}, {81, SIGTERM}, {82, SIGTERM}}));
    EXPECT_EQ(dm.message, "Done: 1 item closed.");
}

TEST(DevManagerPowerDown, EmptyAndHibernateModes) {
    FixtureManager f;
    f.tree.add({.pid = 30, .exe = "/usr/bin/node"});
    auto& dm = f.make();
    ASSERT_TRUE(f.scanNow());
    dm.setExcluded({"srv"});
    bool asked = false;
    await(dm.powerDownAll([&](const DevManager::PowerDownText&) { return asked = true; }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(dm.message, "Nothing to power down.");

    // In Hibernate mode servers are paused, and nothing resumes them by itself.
    dm.setExcluded({});
    dm.setResumeAfter(15);
    await(dm.powerDownAll([](const DevManager::PowerDownText& t) { return t.title == "Hibernate 1 item?"; }));
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGSTOP}}));
    EXPECT_EQ(dm.message, "Done: 1 item hibernated.");
    EXPECT_FALSE(dm.resumeAt);

    await(dm.wakeAll());
    EXPECT_EQ(dm.message, "Waking everything.");

    // Quit mode: each item through its quit.
    f.sent.clear();
    dm.setMode(DevMode::quit);
    ASSERT_TRUE(f.scanNow());
    await(dm.powerDownAll([](const DevManager::PowerDownText& t) {
        return t.sentence == "They will quit now. Unsaved work may be lost.";
    }));
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGTERM}}));
    EXPECT_EQ(dm.message, "Done: 1 item closed.");
    EXPECT_TRUE(dm.quitAsked.contains("srv"));
}

TEST(DevManagerChildren, PausesWakesAndQuitsRealChildren) {
    resetDefaults();
    Children kids;
    const qint32 node = kids.start("node");
    const qint32 vite = kids.start("vite");
    ASSERT_GT(node, 1);
    ASSERT_GT(vite, 1);
    DevManager dm(Defaults::shared(), DevManager::Options{});
    dm.settleMs = 1;
    // The item from a real sample, kept to the test's own children.
    DevSampler sampler;
    QVector<DevProc> mine;
    for (const auto& p : sampler.procs())
        if (p.id == node || p.id == vite) mine.append(p);
    const auto items = DevSampler::group(mine);
    ASSERT_EQ(items.size(), 1);
    const DevItem srv = items[0];
    EXPECT_EQ(srv.id, "srv");

    dm.signal(srv.procs, SIGSTOP);
    EXPECT_TRUE(Children::waitState(node, 'T'));
    EXPECT_TRUE(Children::waitState(vite, 'T'));
    QStringList stored;
    for (const auto& v : Defaults::shared().get(Key::DevFrozen).toArray()) stored << v.toString();
    stored.sort();
    QStringList expected = {QString("%1:node").arg(node), QString("%1:vite").arg(vite)};
    expected.sort();
    EXPECT_EQ(stored, expected);

    // Quit: continued, then ended.
    dm.releaseAllForQuit();
    EXPECT_TRUE(Children::waitRunning(node));
    EXPECT_TRUE(Children::waitRunning(vite));
    EXPECT_FALSE(Defaults::shared().contains(Key::DevFrozen));

    DevItem one = srv;
    one.procs = {srv.procs[0]};
    await(dm.quit(one));
    EXPECT_TRUE(kids.waitExit(srv.procs[0].id));
    DevItem other = srv;
    other.procs = {srv.procs[1]};
    ::kill(other.procs[0].id, SIGSTOP);
    ASSERT_TRUE(Children::waitState(other.procs[0].id, 'T'));
    dm.forceQuit(other);
    EXPECT_TRUE(kids.waitExit(other.procs[0].id));
}

TEST(DevManagerChildren, LeftoversAreContinuedOnlyWhenTheyStillMatch) {
    resetDefaults();
    Children kids;
    const qint32 node = kids.start("node");
    const qint32 renamed = kids.start("vite");
    const qint32 running = kids.start("tsc");
    ASSERT_GT(node, 1);
    ASSERT_GT(renamed, 1);
    ASSERT_GT(running, 1);
    ::kill(node, SIGSTOP);
    ::kill(renamed, SIGSTOP);
    ASSERT_TRUE(Children::waitState(node, 'T'));
    ASSERT_TRUE(Children::waitState(renamed, 'T'));
    // What a crashed run left: "vite"'s pid now runs another program (the
    // stored name is not its program's), and "tsc" runs; "x:y" is no pid.
    Defaults::shared().set(Key::DevFrozen, QJsonArray{QString("%1:node").arg(node), QString("%1:esbuild").arg(renamed),
                                                      QString("%1:tsc").arg(running), "x:y", "1:init"});
    DevManager dm(Defaults::shared(), DevManager::Options{});
    dm.resumeLeftovers();
    EXPECT_TRUE(Children::waitRunning(node));
    // A SIGCONT wakes a stopped process before kill() returns: one sent to
    // the renamed pid would show already.
    EXPECT_EQ(Children::state(renamed), 'T');
    EXPECT_FALSE(Defaults::shared().contains(Key::DevFrozen));
    ::kill(renamed, SIGCONT);
}

TEST(DevManagerTools, EmulatorReadings) {
    AppFolder sdk;
    sdk.program("sdk/platform-tools/adb");
    DevItem emu{"emu", "Android Emulator", DevKind::emulator, {}, {}, 0};
    DevProc vm;
    vm.id = 5;
    vm.name = "qemu-system-x86_64";
    vm.path = sdk.path("sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64");
    vm.cmdline = vm.path + " -avd Pixel_8 -netdelay none";
    emu.procs = {vm};
    auto info = DevManager::emulatorInfoOf(emu);
    EXPECT_EQ(info.avd, "Pixel_8");
    EXPECT_EQ(info.emulator, sdk.path("sdk/emulator/emulator"));
    EXPECT_EQ(info.adb, QFileInfo(sdk.path("sdk/platform-tools/adb")).absoluteFilePath());
    emu.procs[0].cmdline = vm.path;
    emu.procs[0].path = "/usr/bin/qemu-system-x86_64";
    info = DevManager::emulatorInfoOf(emu);
    EXPECT_FALSE(info.avd);
    EXPECT_FALSE(info.emulator);
    EXPECT_FALSE(info.adb);
    emu.procs[0].path = "/x/emulator";
    EXPECT_FALSE(DevManager::emulatorInfoOf(emu).emulator);
}

TEST(DevManagerScan, NewDesktopEntriesAreSeenAtTheNextScan) {
    FixtureManager f;
    const QString tool = f.apps.program("opt/tool/tool");
    f.tree.add({.pid = 30, .exe = tool, .rssAnonKB = 400 * 1024});
    auto& dm = f.make();
    ASSERT_TRUE(f.scanNow());
    EXPECT_TRUE(dm.items.isEmpty());  // no entry: not an application
    const QString entry = f.apps.entry("tool", "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + tool + "\n");
    // The folder watch marks the index stale; the next scan reads it again.
    ASSERT_TRUE(waitUntil(
        [&] {
            f.scanNow();
            return !dm.items.isEmpty();
        },
        5000));
    EXPECT_EQ(dm.items[0].id, "app:" + entry);
    EXPECT_EQ(dm.items[0].name, "Tool");
}

TEST(DevManagerChildren, EmulatorsQuitThroughAdbOrSignals) {
    resetDefaults();
    Children kids;
    const qint32 vm = kids.start("sdk/emulator/qemu/linux-x86_64/qemu-system-x86_64");
    ASSERT_GT(vm, 1);
    DevSampler sampler;
    QVector<DevProc> mine;
    for (const auto& p : sampler.procs())
        if (p.id == vm) mine.append(p);
    const auto items = DevSampler::group(mine);
    ASSERT_EQ(items.size(), 1);
    const DevItem emu = items[0];
    EXPECT_EQ(emu.id, "emu");
    DevManager dm(Defaults::shared(), DevManager::Options{});
    dm.settleMs = 1;

    // With the SDK's adb the emulator is asked to end itself; the fake adb notes its arguments.
    const QString adb = kids.dir.path() + "/sdk/platform-tools/adb";
    QDir().mkpath(QFileInfo(adb).absolutePath());
    {
        QFile f(adb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("#!/bin/sh\necho \"$@\" > '%1/adb-args'\n").arg(kids.dir.path()).toUtf8());
    }
    QFile::setPermissions(adb, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    await(dm.hibernate(emu));
    ASSERT_EQ(dm.hibernated.size(), 1);
    EXPECT_EQ(dm.hibernated[0].kind, "emu");
    EXPECT_EQ(dm.hibernated[0].emulatorPath, kids.dir.path() + "/sdk/emulator/emulator");
    EXPECT_FALSE(dm.hibernated[0].avd);  // started without -avd
    QFile args(kids.dir.path() + "/adb-args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), "emu kill\n");
    EXPECT_EQ(Children::state(vm) == 'S' || Children::state(vm) == 'R', true);  // adb did not end it here
    EXPECT_TRUE(dm.quitAsked.contains("emu"));

    // A record without its device name cannot start anything; it goes all the same.
    await(dm.wake(dm.hibernated[0]));
    EXPECT_TRUE(dm.hibernated.isEmpty());
    EXPECT_EQ(dm.message, QString("Waking Android Emulator\u2026"));

    // Without adb: SIGTERM to its processes.
    QFile::remove(adb);
    await(dm.quit(emu));
    EXPECT_TRUE(kids.waitExit(vm));
}

TEST(DevManagerPowerDown, WhatVorlaPausedAlwaysOffersResume) {
    // A server whose parts came back on their own: tmux continues its pane's
    // command at once, and a child that ended cannot be reaped by its stopped parent.
    FixtureManager f;
    f.tree.add({.pid = 80, .exe = "/usr/bin/tmux", .session = 80});
    f.tree.add({.pid = 81, .exe = "/usr/bin/node", .ppid = 80, .session = 81, .rssAnonKB = 1024});
    f.tree.add({.pid = 82, .exe = "/usr/bin/esbuild", .ppid = 81, .session = 81});
    f.tree.add({.pid = 83, .exe = "/usr/bin/node", .comm = "node", .ppid = 81, .session = 81});
    auto& dm = f.make();
    dm.setMode(DevMode::pause);
    ASSERT_TRUE(f.scanNow());
    ASSERT_TRUE(f.item("srv"));
    dm.pause(*f.item("srv"));
    EXPECT_EQ(f.frozenKey(), (QStringList{"81:node", "82:esbuild", "83:node"}));

    f.tree.add({.pid = 82, .exe = "/usr/bin/esbuild", .state = 'T', .ppid = 81, .session = 81});
    f.tree.add({.pid = 83, .exe = {}, .comm = "node", .state = 'Z', .ppid = 81, .session = 81});
    ASSERT_TRUE(f.scanNow());
    const DevItem* srv = f.item("srv");
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->procs.size(), 2) << "the zombie is no process of the item";
    EXPECT_TRUE(srv->paused()) << "one part runs again, but Vorla stopped the item";
    EXPECT_TRUE(dm.anyFrozenOrHibernated()) << "\"Wake everything\" is offered";
    EXPECT_TRUE(dm.includedItems().isEmpty()) << "not paused a second time by \"Pause all\"";
    const auto buttons = DevView::actionButtons(*srv, dm, f.clock);
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_EQ(buttons.first().action, DevView::Button::Action::wake);
    EXPECT_EQ(buttons.first().title, "Resume");
    ASSERT_TRUE(DevView::status(*srv));
    EXPECT_EQ(DevView::status(*srv)->text, "Paused");
    EXPECT_EQ(f.frozenKey(), (QStringList{"81:node", "82:esbuild"})) << "the zombie is not kept";

    f.sent.clear();
    dm.resumeAll();
    QVector<Sent> sorted = f.sent;
    std::sort(sorted.begin(), sorted.end(), [](const Sent& a, const Sent& b) { return a.pid < b.pid; });
    EXPECT_EQ(sorted, (QVector<Sent>{{81, SIGCONT}, {82, SIGCONT}}));
    EXPECT_TRUE(f.frozenKey().isEmpty());
    EXPECT_TRUE(dm.frozen().isEmpty());
}

namespace {
// A stopped dev server's parent, and whether it goes on with its child: the
// wrappers a terminal command runs it in do; a shell, a wrapper of another
// session and one that is running do not.
struct WrapperCase {
    const char* what;
    FakeProc wrapper;
    bool continued;
};
const WrapperCase kWrapperCases[] = {
    {"script -qc", {.pid = 60, .exe = "/usr/bin/script", .comm = "script", .state = 'T'}, true},
    {"su, run as root", {.pid = 60, .exe = {}, .comm = "su", .uid = 0, .state = 'T'}, true},
    {"runuser, run as root", {.pid = 60, .exe = {}, .comm = "runuser", .uid = 0, .state = 'T'}, true},
    {"su of another session", {.pid = 60, .exe = {}, .comm = "su", .uid = 0, .state = 'T', .session = 77}, false},
    {"a shell is no wrapper", {.pid = 60, .exe = "/usr/bin/bash", .comm = "bash", .state = 'T'}, false},
    {"a running wrapper", {.pid = 60, .exe = "/usr/bin/script", .comm = "script", .state = 'S'}, false},
};
}  // namespace

TEST(DevManagerActions, WrappersThatStoppedWithTheirChildGoOnWithIt) {
    for (const WrapperCase& c : kWrapperCases) {
        SCOPED_TRACE(c.what);
        FixtureManager f;
        f.tree.add(c.wrapper);
        f.tree.add({.pid = 61, .exe = "/usr/bin/node", .ppid = 60, .rssAnonKB = 1024});
        auto& dm = f.make();
        ASSERT_TRUE(f.scanNow());
        ASSERT_TRUE(f.item("srv"));
        dm.pause(*f.item("srv"));
        f.tree.add({.pid = 61, .exe = "/usr/bin/node", .state = 'T', .ppid = 60, .rssAnonKB = 1024});
        ASSERT_TRUE(f.scanNow());
        f.sent.clear();
        dm.wake(*f.item("srv"));
        const QVector<Sent> expected =
            c.continued ? QVector<Sent>{{61, SIGCONT}, {60, SIGCONT}} : QVector<Sent>{{61, SIGCONT}};
        EXPECT_EQ(f.sent, expected);
    }
}

TEST(DevManagerScan, WhatTheGuardRefusesIsNeverAnItem) {
    FixtureManager f;
    // Desktop programs that have desktop entries and look heavy enough to list.
    QVector<qint32> pids;
    qint32 pid = 40;
    for (const char* name : {"openbox", "plank", "tint2", "polybar", "xfce4-panel"}) {
        const QString program = f.apps.program(QString("bin/%1").arg(name));
        f.apps.entry(name, QString("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(name, program));
        f.tree.add({.pid = pid, .exe = program, .rssAnonKB = 500 * 1024});
        ++pid;
    }
    // An application started by the session's own service manager.
    const QString notes = f.apps.program("bin/notes");
    f.apps.entry("notes", "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + notes + "\n");
    FakeProc service{.pid = 50, .exe = notes, .rssAnonKB = 500 * 1024};
    service.cgroup = "0::/user.slice/user-1000.slice/user@1000.service/session.slice/notes.service\n";
    f.tree.add(service);
    // One application of the user's, listed.
    const QString editor = f.apps.program("bin/editor");
    f.apps.entry("editor", "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + editor + "\n");
    f.tree.add({.pid = 60, .exe = editor, .rssAnonKB = 500 * 1024});
    auto& dm = f.make();
    dm.setMode(DevMode::pause);
    ASSERT_TRUE(f.scanNow());
    QStringList names;
    for (const DevItem& item : dm.items) names << item.name;
    EXPECT_EQ(names, QStringList{"Editor"});
    DevManager::PowerDownText asked;
    await(dm.powerDownAll([&](const DevManager::PowerDownText& t) {
        asked = t;
        return false;
    }));
    EXPECT_EQ(asked.title, "Pause 1 item?");
    EXPECT_EQ(asked.button, "Pause all");
}

TEST(DevManagerScan, DesktopServicesAreNeverItemsNorCounted) {
    FixtureManager f;
    struct Service {
        const char* program;  // under the fixture's root
        const char* entry;    // its desktop entry's body after the Exec line; none: no entry
    };
    // Heavy enough to be listed, each of them.
    const Service services[] = {
        // Known by their programs, whatever their entries say.
        {"usr/libexec/xdg-desktop-portal-gnome", "Name=Portal\nNoDisplay=true\n"},
        {"usr/libexec/xdg-desktop-portal-gtk", "Name=Portal\nNoDisplay=true\n"},
        {"usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde", "Name=Portal\nNoDisplay=true\n"},
        {"usr/libexec/xdg-desktop-portal", "Name=Portal\n"},
        {"usr/libexec/xdg-document-portal", "Name=Documents\n"},
        {"usr/libexec/xdg-permission-store", nullptr},
        {"usr/libexec/at-spi-bus-launcher", "Name=Accessibility\n"},
        {"usr/libexec/at-spi2-registryd", nullptr},
        {"usr/libexec/gsd-xsettings", "Name=X Settings\nNoDisplay=true\n"},
        {"usr/libexec/gnome-settings-daemon", nullptr},
        // Known by their entries: hidden, and the desktop's own.
        {"usr/libexec/gcr-prompter", "Name=Access Prompt\nNoDisplay=true\n"},
        {"usr/bin/workspace-helper", "Name=Workspace\nNoDisplay=true\nOnlyShowIn=KDE;\n"},
    };
    qint32 pid = 40;
    for (const Service& s : services) {
        const QString program = f.apps.program(s.program);
        if (s.entry)
            f.apps.entry(QFileInfo(program).fileName(),
                         "[Desktop Entry]\nType=Application\nExec=" + program + "\n" + s.entry);
        f.tree.add({.pid = pid++, .exe = program, .rssAnonKB = 500 * 1024});
    }
    // The user's own: an application, and one whose only entry is hidden
    // from menus (a URL handler) but that runs from its own folder.
    const QString editor = f.apps.program("opt/editor/editor");
    f.apps.entry("editor", "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + editor + "\n");
    f.tree.add({.pid = 60, .exe = editor, .rssAnonKB = 600 * 1024});
    const QString code = f.apps.program("opt/code/code");
    f.apps.entry("code-url-handler",
                 "[Desktop Entry]\nType=Application\nName=Code URL Handler\nNoDisplay=true\nExec=" + code + "\n");
    f.tree.add({.pid = 61, .exe = code, .rssAnonKB = 500 * 1024});
    auto& dm = f.make();
    dm.setMode(DevMode::quit);
    ASSERT_TRUE(f.scanNow());
    QStringList names;
    for (const DevItem& item : dm.items) names << item.name;
    EXPECT_EQ(names, (QStringList{"Editor", "Code URL Handler"}));
    DevManager::PowerDownText asked;
    await(dm.powerDownAll([&](const DevManager::PowerDownText& t) {
        asked = t;
        return false;
    }));
    EXPECT_EQ(asked.title, "Quit 2 items?");
    EXPECT_FALSE(asked.lines.contains("Portal"));

    // Nor can anything be sent to them by pid.
    DevProc portal;
    portal.id = 40;
    portal.name = "xdg-desktop-portal-gnome";
    EXPECT_EQ(dm.signal({portal}, SIGSTOP), 0);
    EXPECT_TRUE(f.sent.isEmpty());
}

TEST(DevManagerChildren, WrappersOfWhatACrashedRunPausedGoOnAtTheStart) {
    for (const WrapperCase& c : kWrapperCases) {
        SCOPED_TRACE(c.what);
        FixtureManager f;
        f.tree.add(c.wrapper);
        f.tree.add({.pid = 61, .exe = "/usr/bin/node", .state = 'T', .ppid = 60, .rssAnonKB = 1024});
        // What the killed run left.
        Defaults::shared().set(Key::DevFrozen, QJsonArray{"61:node"});
        auto& dm = f.make();
        dm.resumeLeftovers();
        const QVector<Sent> expected =
            c.continued ? QVector<Sent>{{61, SIGCONT}, {60, SIGCONT}} : QVector<Sent>{{61, SIGCONT}};
        EXPECT_EQ(f.sent, expected);

        // And at quit, what this run paused goes on with its wrapper as well.
        ASSERT_TRUE(f.scanNow());
        ASSERT_TRUE(f.item("srv"));
        dm.pause(*f.item("srv"));
        f.sent.clear();
        dm.releaseAllForQuit();
        EXPECT_EQ(f.sent, expected);
    }
}

TEST(DevManagerPowerDown, HibernateAllCountsOnlyTheAppsThatQuit) {
    FixtureManager f;
    const QString notes = f.apps.program("opt/notes/notes");
    const QString notesEntry =
        f.apps.entry("notes", "[Desktop Entry]\nType=Application\nName=Notes\nExec=" + notes + "\n");
    const QString term = f.apps.program("opt/term/term");
    const QString termEntry =
        f.apps.entry("term", "[Desktop Entry]\nType=Application\nName=Terminal\nExec=" + term + "\n");
    f.tree.add({.pid = 60, .exe = notes, .rssAnonKB = 500 * 1024});
    // A terminal that waits for its stopped child and so never quits.
    f.tree.add({.pid = 70, .exe = term, .rssAnonKB = 400 * 1024});
    f.onSignal = [&](qint32 pid, int sig) {
        if (pid == 60 && sig == SIGTERM) f.tree.remove(60);
    };
    auto& dm = f.make();
    dm.quitWaitMs = 200;
    ASSERT_TRUE(f.scanNow());
    ASSERT_EQ(dm.includedItems().size(), 2);
    await(dm.powerDownAll([](const DevManager::PowerDownText& t) { return t.title == "Hibernate 2 items?"; }));
    EXPECT_EQ(f.sent, (QVector<Sent>{{60, SIGTERM}, {70, SIGTERM}}));
    EXPECT_EQ(dm.message, "Done: 1 item hibernated.");
    ASSERT_EQ(dm.hibernated.size(), 1);
    EXPECT_EQ(dm.hibernated[0].appPath, notesEntry);
    const auto stored = DevStore::decodeHibernated(Defaults::shared().get(Key::DevHibernated).toString().toUtf8());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1);
    ASSERT_TRUE(f.scanNow());
    EXPECT_TRUE(f.item("app:" + termEntry)) << "what stayed is still an item";
    EXPECT_FALSE(f.item("app:" + notesEntry));
    EXPECT_FALSE(dm.busy);
}
