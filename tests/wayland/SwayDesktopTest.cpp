// Vorla on a real Wayland compositor: sway, headless, with waybar's tray as
// the StatusNotifierItem host, and with or without XWayland. The test looks
// at the screen as the user would, through grim's screenshots and sway's own
// window tree.
//
// Sway refuses to run as root. Run as root, the test runs the compositor, its
// session bus, the bar and Vorla as `nobody`, in a folder of its own; every
// one of them is killed with the test, should the test die first. The bus
// lets the test's own connection in, so it speaks to the tray as the host
// does.

#include "SwaySession.h"

#include "platform/ProcessList.h"
#include "platform/ProcessSignals.h"
#include "platform/StatusNotifierItem.h"
#include "platform/WindowClose.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using wayland_test::Child;
using wayland_test::hasQtWaylandPlatform;
using wayland_test::missingTool;
using wayland_test::readText;
using wayland_test::SwaySession;

namespace {

// Run with VORLA_TEST_WINDOW set, this program is a desktop client of its
// own: one window of that title (on the platform its -platform names) until
// the window is closed. The application exists only once the tests start,
// hence the hook before them.
class WindowClient : public ::testing::Environment {
public:
    void SetUp() override {
        const QString title = qEnvironmentVariable("VORLA_TEST_WINDOW");
        if (title.isEmpty()) return;
        QWidget window;
        window.setWindowTitle(title);
        window.resize(240, 120);
        window.show();
        const int code = QApplication::exec();
        std::fflush(nullptr);
        std::_Exit(code);
    }
};
[[maybe_unused]] const auto* const g_windowClient = ::testing::AddGlobalTestEnvironment(new WindowClient);

constexpr int kBarHeight = 30;
const QRect kScreen(0, 0, 1280, 720);

class SwayDesktop : public SwaySession {
public:
    // `scale`: the output's scale; the screen keeps its size in logical pixels.
    explicit SwayDesktop(bool xwayland, int scale = 1)
        : SwaySession({.output = kScreen.size(),
                       .scale = scale,
                       .xwayland = xwayland,
                       .busAsUser = true,
                       .connectionName = "sway-desktop-test",
                       .tools = xwayland ? QStringList{"waybar", "grim", "wtype", "xdotool"}
                                         : QStringList{"waybar", "grim", "wtype"}}) {
        if (!ok()) return;
        m_vorla = QCoreApplication::applicationDirPath() + "/vorla";
        if (!QFileInfo(m_vorla).isExecutable()) {
            fail("the vorla program is not built");
            return;
        }
        if (!configureBar()) return;
        if (!runAs("test", {"-x", m_vorla}).has_value()) {
            // A build folder the user cannot reach (a clone in root's home): a copy of its own.
            const QString copy = path("home/vorla");
            if (!QFile::copy(m_vorla, copy) || !handToUser({"home/vorla"})) {
                fail("cannot hand the vorla program to `nobody`, which runs sway here");
                return;
            }
            m_vorla = copy;
        }
        if (!startBusAndSway() || !startBar()) return;
    }

    // XWayland lets in only the compositor's user: the test's own user, when
    // that is another, is let in too (xhost).
    bool letTestUserIntoX() const {
        if (!asAnotherUser()) return true;
        const passwd* pw = ::getpwuid(::geteuid());
        return pw && runAs("xhost", {QStringLiteral("+si:localuser:%1").arg(QString::fromLocal8Bit(pw->pw_name))});
    }

    // Starts Vorla as the user starts it: nothing but the session's variables
    // (and `extra`); its overview item's D-Bus name once the bar shows it.
    QString startVorla(const QStringList& extra = {}) {
        QStringList env = sessionEnv() + extra;
        env << "XDG_SESSION_TYPE=wayland";
        // Loopback for every outside address and no advertising, as every test
        // has; the desktop's services are asked, as a user's Vorla asks them.
        for (const QString& pair : QProcessEnvironment::systemEnvironment().toStringList())
            if (pair.startsWith("VORLA_") && !pair.startsWith("VORLA_NO_SYSTEM_POLL=")) env << pair;
        if (!run(m_vorlaProc, true, env, m_vorla, {}, "vorla")) {
            fail("vorla did not start");
            return {};
        }
        QString item;
        waitUntil(
            [&] {
                item = overviewItem();
                return !item.isEmpty() || !m_vorlaProc.running();
            },
            20000);
        if (item.isEmpty()) fail("Vorla's overview item never reached the bar: " + log("vorla").right(800));
        return item;
    }
    bool vorlaRunning() const { return m_vorlaProc.running(); }

    // sway's window tree: every window, with its name, shell and rectangle.
    struct Window {
        QString name;
        QString shell;
        QRect rect;
    };
    QList<Window> windows() {
        QList<Window> out;
        const auto json = runAs("swaymsg", {"-t", "get_tree"});
        if (!json) return out;
        std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node.contains("shell")) {
                const QJsonObject r = node["rect"].toObject();
                out.push_back({node["name"].toString(), node["shell"].toString(),
                               QRect(r["x"].toInt(), r["y"].toInt(), r["width"].toInt(), r["height"].toInt())});
            }
            for (const char* key : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node[key].toArray()) walk(child.toObject());
        };
        walk(QJsonDocument::fromJson(*json).object());
        return out;
    }
    std::optional<Window> window(const QString& name, int ms = 15000) {
        std::optional<Window> found;
        waitUntil(
            [&] {
                for (const Window& w : windows())
                    if (w.name == name) found = w;
                return found.has_value();
            },
            ms);
        return found;
    }
    bool closeWindow(const QString& name) {
        runAs("swaymsg", {QStringLiteral("[title=\"^%1$\"] kill").arg(name)});
        return waitUntil(
            [&] {
                for (const Window& w : windows())
                    if (w.name == name) return false;
                return true;
            },
            10000);
    }

    // In logical pixels, whatever the output's scale.
    QImage screenshot() {
        const QString file = path(QStringLiteral("run/shot-%1.png").arg(++m_shots));
        runAs("grim", {"-s", "1", file});
        return QImage(file);
    }

    // The host's click on the item: Activate(x, y) as waybar calls it.
    bool activate(const QString& item, QPoint at) {
        const QString service = item.section('/', 0, 0);
        QDBusMessage msg = QDBusMessage::createMethodCall(service, StatusNotifierItem::itemPath,
                                                          StatusNotifierItem::itemInterface, "Activate");
        msg << at.x() << at.y();
        return call(msg).type() == QDBusMessage::ReplyMessage;
    }

    // A mouse on the seat, as the user's: a virtual pointer through the
    // compositor (virtual_pointer.py), so a click on the bar is the bar's own.
    bool holdPointer() {
        const QString script = path("home/virtual_pointer.py");
        if (!QFile::exists(script) && (!QFile::copy(VORLA_SOURCE_DIR "/tests/wayland/virtual_pointer.py", script) ||
                                       !handToUser({"home/virtual_pointer.py"})))
            return fail("cannot hand the virtual pointer to the session's user");
        return m_pointer.startReading("setpriv", wrap(true, sessionEnv(), "/usr/bin/python3", {script}),
                                      QProcessEnvironment::systemEnvironment(), path("run/pointer.log")) &&
               m_pointer.waitForLine("ready", 15000);
    }
    bool pointerDo(const QByteArray& line) { return m_pointer.writeLine(line) && m_pointer.waitForLine("ok", 15000); }
    bool movePointer(QPoint to) {
        return pointerDo(QStringLiteral("move %1 %2 %3 %4")
                             .arg(to.x())
                             .arg(to.y())
                             .arg(kScreen.width())
                             .arg(kScreen.height())
                             .toUtf8());
    }
    // The pointer goes from `from` to `to` as a hand moves it, a few pixels a step.
    bool glidePointer(QPoint from, QPoint to) {
        const QPoint d = to - from;
        const int steps = std::max(1, std::max(std::abs(d.x()), std::abs(d.y())) / 4);
        for (int i = 0; i <= steps; ++i)
            if (!movePointer(from + d * i / steps)) return false;
        return true;
    }
    bool click() { return pointerDo("click"); }

    // Keys from a virtual keyboard. The seat of a headless sway has none, and
    // one that comes after a window was mapped never gives it the keyboard:
    // holdKeyboard() puts one in place first.
    bool holdKeyboard() {
        run(m_keyboard, true, sessionEnv(), "wtype", {"-s", "60000"}, "wtype");
        // In place once the seat lists it.
        return waitUntil(
            [&] {
                const auto inputs = runAs("swaymsg", {"-t", "get_inputs", "-r"});
                if (!inputs) return false;
                for (const QJsonValue& input : QJsonDocument::fromJson(*inputs).array())
                    if (input.toObject()["type"].toString() == "keyboard") return true;
                return false;
            },
            15000);
    }
    bool pressKey(const QString& key) { return runAs("wtype", {"-k", key}).has_value(); }
    // A click of X11's pointer (XTest), where XWayland's clients see it.
    bool clickX(QPoint at) {
        return runAs("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"})
            .has_value();
    }

private:
    bool configureBar() {
        write("waybar.json", QStringLiteral(R"({"layer": "top", "position": "top", "height": %1,
                                                "modules-right": ["tray"], "tray": {"icon-size": 18, "spacing": 4}})")
                                 .arg(kBarHeight)
                                 .toUtf8());
        // A light bar, as Vorla takes a bar to be on a desktop that states no colour scheme.
        write("waybar.css",
              "* { border: none; border-radius: 0; min-height: 0; }\n"
              "window#waybar { background: #e8e8e8; }\n");
        return handToUser({"waybar.json", "waybar.css"});
    }

    bool startBar() {
        if (!run(m_bar, true, sessionEnv(), "waybar", {"-c", path("waybar.json"), "-s", path("waybar.css")},
                 "waybar") ||
            !waitUntil([&] { return watcherItems().has_value() || !m_bar.running(); }, 15000) || !watcherItems()) {
            return fail("waybar's tray did not start: " + log("waybar").right(800));
        }
        return true;
    }

    QDBusMessage call(const QDBusMessage& msg) {
        // Vorla answers Activate once its popover is built: allow a busy machine.
        QDBusPendingCall pending = bus().asyncCall(msg, 15000);
        waitUntil([&] { return pending.isFinished(); }, 16000);
        return pending.reply();
    }
    QVariant property(const QString& service, const QString& objectPath, const QString& interface,
                      const QString& name) {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(service, objectPath, "org.freedesktop.DBus.Properties", "Get");
        msg << interface << name;
        const QDBusMessage reply = call(msg);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    // The items the bar's watcher lists, as "service/path"; none while there is no watcher.
    std::optional<QStringList> watcherItems() {
        const QVariant v = property(StatusNotifierItem::watcherService, StatusNotifierItem::watcherPath,
                                    StatusNotifierItem::watcherService, "RegisteredStatusNotifierItems");
        if (!v.isValid()) return std::nullopt;
        if (v.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(v.value<QDBusArgument>());
        return v.toStringList();
    }
    QString overviewItem() {
        for (const QString& entry : watcherItems().value_or(QStringList())) {
            const QString service = entry.section('/', 0, 0);
            if (property(service, StatusNotifierItem::itemPath, StatusNotifierItem::itemInterface, "Id").toString() ==
                "vorla-overview")
                return entry;
        }
        return {};
    }

    QString m_vorla;
    int m_shots = 0;
    // Stopped in the opposite order, before the session's own: Vorla first.
    Child m_bar;
    Child m_vorlaProc;
    Child m_keyboard;
    Child m_pointer;
};

// Where two screenshots differ: the bounding box of the changed pixels.
QRect changed(const QImage& before, const QImage& after) {
    if (before.size() != after.size()) return {};
    int left = after.width(), top = after.height(), right = -1, bottom = -1;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x) {
            if (qRed(a[x]) == qRed(b[x]) && qGreen(a[x]) == qGreen(b[x]) && qBlue(a[x]) == qBlue(b[x])) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The tray icon on the bar: what stands out from the bar's own colour (a
// scaled screenshot smooths the bar's edges by a shade or two).
QRect trayIcon(const QImage& shot) {
    const QRgb bar = shot.pixel(shot.width() / 2, kBarHeight / 2);
    QRect icon;
    for (int y = 2; y < kBarHeight - 2; ++y)
        for (int x = 2; x < shot.width() - 2; ++x) {
            const QRgb p = shot.pixel(x, y);
            if (std::abs(qRed(p) - qRed(bar)) + std::abs(qGreen(p) - qGreen(bar)) + std::abs(qBlue(p) - qBlue(bar)) >
                60)
                icon |= QRect(x, y, 1, 1);
        }
    return icon;
}

// Screenshots until the difference from `before` stays the same twice.
QRect settledChange(SwayDesktop& desktop, const QImage& before, int ms = 10000) {
    QRect last;
    QRect box;
    waitUntil(
        [&] {
            const QImage shot = desktop.screenshot();
            box = changed(before.convertToFormat(QImage::Format_RGB32), shot.convertToFormat(QImage::Format_RGB32));
            const bool same = box == last && box.isValid();
            last = box;
            return same;
        },
        ms);
    return box;
}

// The popover of `item` opens below its icon and closes as a popover does
// (`closes` of the ways to close it: Escape, a click outside, its item).
void checkPopover(SwayDesktop& desktop, const QString& item, int closes) {
    // The window goes through XWayland by itself: no platform was asked for.
    const auto main = desktop.window("Vorla");
    ASSERT_TRUE(main) << desktop.log("vorla").toStdString();
    EXPECT_EQ(main->shell, "xwayland");
    ASSERT_TRUE(desktop.closeWindow("Vorla"));
    ASSERT_TRUE(desktop.vorlaRunning()) << "closing the window quit Vorla although the tray is there";

    // The bar draws the item once it has fetched its icon, which on a busy
    // machine may come after the window has gone.
    QImage before;
    QRect icon;
    waitUntil(
        [&] {
            before = desktop.screenshot().convertToFormat(QImage::Format_RGB32);
            icon = before.size() == kScreen.size() ? trayIcon(before) : QRect();
            return icon.isValid();
        },
        15000);
    ASSERT_EQ(before.size(), kScreen.size());
    ASSERT_TRUE(icon.isValid()) << "no tray icon on the bar";
    EXPECT_GT(icon.center().x(), kScreen.width() * 3 / 4) << "the tray sits at the right of the bar";

    struct Close {
        const char* name;
        std::function<bool()> act;
    };
    const QList<Close> ways = {
        {"a second click on its item", [&] { return desktop.activate(item, icon.center()); }},
        {"Escape", [&] { return desktop.pressKey("Escape"); }},
        {"a click outside it", [&] { return desktop.clickX(QPoint(100, 400)); }},
    };
    ASSERT_TRUE(desktop.holdKeyboard()) << "the virtual keyboard never reached the seat";
    for (const Close& close : ways.mid(0, closes)) {
        SCOPED_TRACE(close.name);
        ASSERT_TRUE(desktop.activate(item, icon.center()));
        const QRect popover = settledChange(desktop, before);
        ASSERT_TRUE(popover.isValid()) << "no popover appeared";
        // Below the icon and the bar, right under them, at the icon, inside the
        // screen. The bar stays above every window: a popover that reached
        // under it would show from the bar's edge on, cut off.
        EXPECT_GT(popover.top(), kBarHeight) << "its top lies under the bar";
        EXPECT_LE(popover.top(), kBarHeight + 16) << "not right below the bar";
        EXPECT_TRUE(kScreen.contains(popover));
        EXPECT_GE(icon.center().x(), popover.left());
        EXPECT_LE(icon.center().x(), popover.right() + 8);
        EXPECT_GE(popover.width(), 300) << "not the overview";
        EXPECT_GT(popover.height(), 400) << "not the overview";

        ASSERT_TRUE(close.act());
        EXPECT_TRUE(waitUntil(
            [&] {
                return !changed(before, desktop.screenshot().convertToFormat(QImage::Format_RGB32))
                            .intersects(popover.adjusted(8, 8, -8, -8));
            },
            5000))
            << "the popover stayed";
        QThread::msleep(400);  // a press this soon after a close is the same press again
    }
    EXPECT_TRUE(desktop.vorlaRunning());
}

}  // namespace

// On a scaled output too: the compositor draws XWayland's windows at the
// output's scale, so the popover lands at the icon in the same logical pixels.
TEST(SwayDesktop, ThePopoverOpensBelowTheTrayIconThroughXWaylandAndClosesAsAPopoverDoes) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(QStringLiteral("output scale %1").arg(scale).toStdString());
        SwayDesktop desktop(true, scale);
        if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
        const QString item = desktop.startVorla();
        ASSERT_FALSE(item.isEmpty()) << desktop.skipReason().toStdString();
        // The ways to close it are the same at any scale: tried once.
        checkPopover(desktop, item, scale == 1 ? 3 : 1);
    }
}

// Without XWayland a Wayland client cannot place its windows: the compositor
// puts the popover where it likes, and Vorla keeps it inside the screen.
TEST(SwayDesktop, WithoutXWaylandThePopoverStaysInsideTheScreen) {
    if (!hasQtWaylandPlatform()) GTEST_SKIP() << "Qt's Wayland platform is not installed (qt6-wayland)";
    SwayDesktop desktop(false);
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
    const QString item = desktop.startVorla();
    ASSERT_FALSE(item.isEmpty()) << desktop.skipReason().toStdString();
    const auto main = desktop.window("Vorla");
    ASSERT_TRUE(main) << desktop.log("vorla").right(400).toStdString();
    EXPECT_EQ(main->shell, "xdg_shell");
    ASSERT_TRUE(desktop.closeWindow("Vorla"));
    ASSERT_TRUE(desktop.vorlaRunning()) << "closing the window quit Vorla although the tray is there: "
                                        << desktop.log("vorla").right(800).toStdString();

    ASSERT_TRUE(desktop.activate(item, QPoint(kScreen.width() - 20, kBarHeight / 2)))
        << "the item did not answer; Vorla " << (desktop.vorlaRunning() ? "runs" : "ended") << ": "
        << desktop.log("vorla").right(800).toStdString();
    ASSERT_TRUE(desktop.window("Vorla popover", 30000)) << "no popover appeared";
    // The tree lists the popover as soon as it maps, before sway has given it
    // the size it asked for: the placement is read once it holds its size.
    std::optional<SwayDesktop::Window> popover;
    waitUntil(
        [&] {
            popover = desktop.window("Vorla popover", 0);
            return popover && popover->rect.width() >= 300 && popover->rect.height() >= 400;
        },
        30000);
    ASSERT_TRUE(popover) << "the popover went away";
    EXPECT_GE(popover->rect.width(), 300) << "not the overview";
    EXPECT_TRUE(kScreen.contains(popover->rect)) << popover->rect.x() << "," << popover->rect.y() << " "
                                                 << popover->rect.width() << "x" << popover->rect.height();
}

// A window of the test program itself, on `platform` ("wayland" or "xcb"),
// run as the test's own user: Vorla signals only its own user's processes.
static bool startWindowClient(Child& client, SwayDesktop& desktop, const QString& runtime, const QString& title,
                              const QString& platform) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORLA_TEST_WINDOW", title);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("WAYLAND_DISPLAY", desktop.waylandSocket());
    env.insert("DISPLAY", desktop.xDisplay());
    env.remove("QT_QPA_PLATFORM");
    return client.start(QCoreApplication::applicationFilePath(),
                        {"--gtest_filter=SwayDesktop.*", "-platform", platform}, env,
                        desktop.path(QStringLiteral("client-%1.log").arg(platform)));
}

// No Wayland client may ask another's windows to close: developer mode's
// polite quit reaches the windows XWayland shows, and a native Wayland
// client finds no window to ask. It is ended with SIGTERM, through the checks
// every signal goes through.
TEST(SwayDesktop, AWindowCloseReachesXWaylandClientsAndNativeOnesEndWithSigterm) {
    if (!hasQtWaylandPlatform()) GTEST_SKIP() << "Qt's Wayland platform is not installed (qt6-wayland)";
    SwayDesktop desktop(true);
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
    if (const QString t = missingTool({"xhost"}); !t.isEmpty())
        GTEST_SKIP() << t.toStdString() << " is not installed (see scripts/deps.sh)";
    ASSERT_TRUE(desktop.letTestUserIntoX()) << desktop.log("commands").right(400).toStdString();
    QTemporaryDir runtime;
    Child x11, native;
    ASSERT_TRUE(startWindowClient(x11, desktop, runtime.path(), "Vorla test xcb", "xcb"));
    ASSERT_TRUE(startWindowClient(native, desktop, runtime.path(), "Vorla test wayland", "wayland"));

    const auto x11Window = desktop.window("Vorla test xcb");
    ASSERT_TRUE(x11Window) << readText(desktop.path("client-xcb.log")).right(600).toStdString();
    EXPECT_EQ(x11Window->shell, "xwayland");
    const auto nativeWindow = desktop.window("Vorla test wayland");
    ASSERT_TRUE(nativeWindow) << readText(desktop.path("client-wayland.log")).right(400).toStdString();
    EXPECT_EQ(nativeWindow->shell, "xdg_shell");

    EXPECT_EQ(WindowClose::closeWindowsOf({qint32(x11.pid())}, desktop.xDisplay()), 1);
    bool closedItself = false;
    EXPECT_TRUE(x11.waitForExit(5000, &closedItself)) << "the XWayland client kept its window";
    EXPECT_TRUE(closedItself) << "the XWayland client did not end by closing its window";

    const qint32 pid = qint32(native.pid());
    EXPECT_EQ(WindowClose::closeWindowsOf({pid}, desktop.xDisplay()), 0);
    EXPECT_TRUE(native.running());
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const auto parsed = ProcessList::parseStat(stat.readAll());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(ProcessSignals::send({pid, parsed->startTime, std::nullopt}, SIGTERM), ProcessSignals::Refusal::none);
    bool normal = true;
    EXPECT_TRUE(native.waitForExit(5000, &normal)) << "SIGTERM did not end the Wayland client";
    EXPECT_FALSE(normal);
}

// Escape closes the popover while Vorla's own main window has the keyboard:
// XWayland then hands the key to the main window, not to the popover.
TEST(SwayDesktop, EscapeClosesThePopoverWhileTheMainWindowHasTheKeyboard) {
    SwayDesktop desktop(true);
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
    const QString item = desktop.startVorla();
    ASSERT_FALSE(item.isEmpty()) << desktop.skipReason().toStdString();
    ASSERT_TRUE(desktop.window("Vorla")) << desktop.log("vorla").toStdString();
    desktop.holdKeyboard();

    // The main window's live values change the screen all the time: the
    // popover is found by its X11 window instead.
    const auto shown = [&] {
        const auto ids = desktop.runAs("xdotool", {"search", "--onlyvisible", "--name", "^Vorla popover$"});
        return ids && !ids->trimmed().isEmpty();
    };
    ASSERT_TRUE(desktop.activate(item, QPoint(kScreen.width() - 20, kBarHeight / 2)));
    ASSERT_TRUE(waitUntil(shown, 10000)) << "no popover appeared: " << desktop.log("vorla").right(800).toStdString();
    ASSERT_TRUE(desktop.pressKey("Escape"));
    EXPECT_TRUE(waitUntil([&] { return !shown(); }, 5000)) << "the popover stayed";
}

// A real click on the item, through the compositor: waybar sends Activate
// with the click's place on its icon ("8, 15"), not on the screen. The
// popover opens below the icon all the same, where the pointer is.
//
// X clients learn where the pointer is only while it is over one of XWayland's
// windows, and sway 1.7 tells no one else: the pointer comes to the bar as a
// hand brings it, from Vorla's own window, and X last saw it at that window's
// top edge, under the icon. The popover opens there: below the bar, at the
// icon, a little lower than where the click itself was.
TEST(SwayDesktop, ARealClickOnWaybarsIconOpensThePopoverBelowIt) {
    SwayDesktop desktop(true);
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();
    const QString item = desktop.startVorla();
    ASSERT_FALSE(item.isEmpty()) << desktop.skipReason().toStdString();
    const auto main = desktop.window("Vorla");
    ASSERT_TRUE(main) << desktop.log("vorla").toStdString();
    ASSERT_TRUE(desktop.holdPointer()) << desktop.log("pointer").toStdString();

    QRect icon;
    waitUntil(
        [&] {
            const QImage shot = desktop.screenshot().convertToFormat(QImage::Format_RGB32);
            icon = shot.size() == kScreen.size() ? trayIcon(shot) : QRect();
            return icon.isValid();
        },
        15000);
    ASSERT_TRUE(icon.isValid()) << "no tray icon on the bar";

    const auto popover = [&]() -> QRect {
        const auto ids = desktop.runAs("xdotool", {"search", "--onlyvisible", "--name", "^Vorla popover$"});
        if (!ids || ids->trimmed().isEmpty()) return {};
        const auto shape = desktop.runAs("xdotool", {"getwindowgeometry", "--shell", ids->trimmed().split('\n')[0]});
        if (!shape) return {};
        QMap<QString, int> v;
        for (const QString& line : QString::fromUtf8(*shape).split('\n'))
            if (line.contains('=')) v[line.section('=', 0, 0)] = line.section('=', 1).toInt();
        return QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
    };

    const QPoint inWindow = main->rect.center();
    ASSERT_TRUE(desktop.movePointer(inWindow));
    ASSERT_TRUE(desktop.glidePointer(inWindow, QPoint(icon.center().x(), main->rect.top() + 4)));
    ASSERT_TRUE(desktop.glidePointer(QPoint(icon.center().x(), main->rect.top() + 4), icon.center()));
    ASSERT_TRUE(desktop.click());

    QRect shown;
    // It settles once it has its size: read once it holds still.
    waitUntil(
        [&] {
            const QRect now = popover();
            const bool same = now.isValid() && now == shown;
            shown = now;
            return same;
        },
        15000);
    ASSERT_TRUE(shown.isValid()) << "no popover appeared: " << desktop.log("vorla").right(800).toStdString();
    EXPECT_GT(shown.top(), kBarHeight) << "its top lies under the bar";
    EXPECT_LE(shown.top(), main->rect.top() + 48) << "not near the bar: " << shown.x() << "," << shown.y();
    EXPECT_TRUE(kScreen.contains(shown));
    EXPECT_GE(icon.center().x(), shown.left()) << "not at the icon: " << shown.x() << "," << shown.y();
    EXPECT_LE(icon.center().x(), shown.right() + 8) << "not at the icon: " << shown.x() << "," << shown.y();
    desktop.screenshot();  // kept with VORLA_KEEP_TEST_FILES, to look at
}
