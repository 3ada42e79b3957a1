#include "platform/AccessibleFocus.h"

#include "EndsWithTest.h"
#include "OwnXServer.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

TEST(AccessibleFocus, TextRolesAndEditableTextTakeTyping) {
    const QStringList editableText = {QStringLiteral("org.a11y.atspi.Accessible"),
                                      QStringLiteral("org.a11y.atspi.Text"),
                                      QStringLiteral("org.a11y.atspi.EditableText")};
    const QStringList plainText = {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("org.a11y.atspi.Text")};
    const uint editable = 1u << AccessibleFocus::editableState;
    struct Case {
        const char* what;
        uint role;
        QList<uint> states;
        QStringList interfaces;
        bool typing;
    } cases[] = {
        {"entry", AccessibleFocus::entry, {}, {}, true},
        {"password text", AccessibleFocus::passwordText, {}, {}, true},
        {"terminal", AccessibleFocus::terminal, {}, {}, true},
        {"combo box", AccessibleFocus::comboBox, {}, {}, true},
        {"text", AccessibleFocus::text, {}, {}, true},
        {"push button", 43, {0, 0}, plainText, false},
        {"an editable web document", 95, {editable, 0}, editableText, true},
        {"a read-only web document", 95, {0, 0}, plainText, false},
        {"editable state without the interface", 95, {editable, 0}, plainText, false},
        {"no state words", 95, {}, editableText, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessibleFocus::takesText(c.role, c.states, c.interfaces), c.typing) << c.what;
}

namespace {

// Bounds a step that never comes. Each wait below ends on its event (a line
// from the window, a reply, a signal); a loaded machine only takes longer.
constexpr int kNeverMs = 240000;

// An accessibility bus of the test's own (at-spi-bus-launcher on a private
// session bus) and a GTK or Qt window that speaks to it, on an Xvfb of its own.
class AccessibilityRig {
public:
    AccessibilityRig() {
        m_launcher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
        if (!QFile::exists(m_launcher)) {
            m_missing = "at-spi-bus-launcher (at-spi2-core) is not installed";
            return;
        }
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gtk', '3.0'); "
                                                          "from gi.repository import Gtk")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
            m_missing = "GTK 3 for Python (python3-gi, gir1.2-gtk-3.0) is not installed";
            return;
        }
        if (bus.address().isEmpty() || x.display().isEmpty()) {
            m_missing = "dbus-daemon or Xvfb did not start";
            return;
        }
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        m_env.insert(QStringLiteral("DISPLAY"), x.display());
        m_env.insert(QStringLiteral("HOME"), m_home.path());
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        m_env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        m_env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        m_env.remove(QStringLiteral("NO_AT_BRIDGE"));
        m_env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    ~AccessibilityRig() {
        if (m_plain) XCloseDisplay(m_plain);
        if (m_window.state() != QProcess::NotRunning) m_window.closeWriteChannel();
        endProcess(m_window);
        endProcess(m_bus);
    }
    const char* missing() const { return m_missing; }

    bool startBus() {
        m_bus.setProcessEnvironment(m_env);
        m_bus.setStandardOutputFile(QProcess::nullDevice());
        m_bus.setStandardErrorFile(QProcess::nullDevice());
        endsWithTest(m_bus);
        m_bus.start(m_launcher, {QStringLiteral("--launch-immediately")});
        if (!m_bus.waitForStarted(10000)) return false;
        QDBusConnection conn = bus.connect(QStringLiteral("rig"));
        return waitUntil(
                   [&] {
                       if (m_bus.state() == QProcess::NotRunning) return true;
                       const QDBusMessage reply =
                           busCall(conn, QDBusMessage::createMethodCall(
                                             QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                             QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
                       if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                           m_address = reply.arguments().first().toString();
                       return !m_address.isEmpty();
                   },
                   kNeverMs) &&
               !m_address.isEmpty();
    }
    // qtFocused: the Qt window with its line edit focused as it first shows.
    enum class Toolkit { gtk, qt, qtFocused };
    bool startWindow(Toolkit toolkit = Toolkit::gtk) {
        QProcessEnvironment env = m_env;
        m_window.setStandardErrorFile(m_home.filePath(QStringLiteral("window.err")));
        endsWithTest(m_window);
        if (toolkit != Toolkit::gtk) {
            // Qt speaks to the accessibility bus only when asked to (or when
            // the desktop says a screen reader runs).
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
            m_window.setProcessEnvironment(env);
            m_window.start(QStringLiteral(QT_TYPING_WINDOW), toolkit == Toolkit::qtFocused
                                                                 ? QStringList{QStringLiteral("--focus-entry")}
                                                                 : QStringList());
        } else {
            m_window.setProcessEnvironment(env);
            m_window.start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(VORLA_SOURCE_DIR "/tests/platform/typing_window.py")});
        }
        return m_window.waitForStarted(kNeverMs) && readLine() == "ready";
    }
    // What became of the window's program, for a step that did not come.
    std::string windowReport() {
        QFile err(m_home.filePath(QStringLiteral("window.err")));
        const QString said = err.open(QIODevice::ReadOnly) ? QString::fromUtf8(err.readAll().right(1500)) : QString();
        const QString state = m_window.state() == QProcess::NotRunning
                                  ? QStringLiteral("it ended with code %1").arg(m_window.exitCode())
                                  : QStringLiteral("it still runs, silent");
        return (state + QStringLiteral("; its errors: ") + said).toStdString();
    }
    // The window's program has joined the accessibility bus and the registry
    // lists it: from then on a search for the focus can find it.
    bool registered() {
        const QString name = QStringLiteral("rig-a11y");
        QDBusConnection a11y = QDBusConnection::connectToBus(m_address, name);
        auto listed = [&] {
            if (m_window.state() == QProcess::NotRunning) return true;
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("ChildCount");
            const QDBusMessage reply = busCall(a11y, get);
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   reply.arguments().first().value<QDBusVariant>().variant().toInt() > 0;
        };
        const bool ok = a11y.isConnected() && waitUntil(listed, kNeverMs);
        QDBusConnection::disconnectFromBus(name);
        return ok && m_window.state() != QProcess::NotRunning;
    }
    // The window's program quits (its standard input closes) and is gone.
    bool quitWindow() {
        m_window.closeWriteChannel();
        return m_window.waitForFinished(kNeverMs);
    }
    // A window of a program that does not speak to the accessibility bus
    // (as xterm) takes the X focus. Whether it did.
    bool plainWindowTakesTheFocus() {
        if (!m_plain) m_plain = XOpenDisplay(x.display().toLocal8Bit().constData());
        if (!m_plain) return false;
        const Window w = XCreateSimpleWindow(m_plain, DefaultRootWindow(m_plain), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(m_plain, w, StructureNotifyMask | FocusChangeMask);
        XMapRaised(m_plain, w);
        XFlush(m_plain);
        // Focus goes only to a window that is viewable: after its MapNotify.
        bool mapped = false, focused = false;
        auto drain = [&] {
            while (XPending(m_plain)) {
                XEvent e;
                XNextEvent(m_plain, &e);
                if (e.type == MapNotify) mapped = true;
                if (e.type == FocusIn) focused = true;
            }
        };
        if (!waitUntil([&] { return drain(), mapped; }, 30000)) return false;
        XSetInputFocus(m_plain, w, RevertToParent, CurrentTime);
        XFlush(m_plain);
        return waitUntil([&] { return drain(), focused; }, 30000);
    }
    bool focus(const char* widget) {
        m_window.write(QByteArray(widget) + '\n');
        return readLine() == "ok";
    }

    PrivateBus bus;  // the launcher is ours to start, not the bus's
    OwnXServer x;

private:
    // The window's next line; empty when it ended without one.
    QByteArray readLine() {
        waitUntil([&] { return m_window.canReadLine() || m_window.state() == QProcess::NotRunning; }, kNeverMs);
        return m_window.readLine().trimmed();
    }

    const char* m_missing = nullptr;
    QString m_launcher;
    QString m_address;  // of the accessibility bus
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QProcess m_bus;
    QProcess m_window;
    Display* m_plain = nullptr;
};

}  // namespace

TEST(AccessibleFocus, AnEntryTakesTypingAndAButtonDoesNot) {
    AccessibilityRig rig;
    if (rig.missing()) GTEST_SKIP() << rig.missing();
    ASSERT_TRUE(rig.startBus()) << "the accessibility bus did not start";
    ASSERT_TRUE(rig.startWindow()) << "the GTK window did not start: " << rig.windowReport();
    ASSERT_TRUE(rig.registered()) << "the GTK window never joined the accessibility bus";
    AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
    QSignalSpy seen(&focus, &AccessibleFocus::focusSeen);
    focus.start();
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }, kNeverMs)) << "the focus held was never looked for";
    // The window learns of our interest in focus events on its own time, so
    // the focus moves until a move has been seen.
    ASSERT_TRUE(waitUntil(
        [&] {
            seen.clear();
            if (!rig.focus("button") || !rig.focus("entry")) return true;
            return waitUntil([&] { return seen.size() >= 2; }, 2000) && focus.typing();
        },
        kNeverMs))
        << "focusing the entry was never seen";
    ASSERT_TRUE(focus.typing()) << "focusing the entry was never seen as typing, or the window quit";
    QSignalSpy changed(&focus, &AccessibleFocus::typingChanged);
    ASSERT_TRUE(rig.focus("button")) << "the button never took the focus";
    ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty(); }, kNeverMs)) << "the button's focus was never seen";
    EXPECT_FALSE(focus.typing()) << "a button takes no text";
    EXPECT_EQ(changed.size(), 1);
    ASSERT_TRUE(rig.focus("entry")) << "the entry never took the focus";
    EXPECT_TRUE(waitUntil([&] { return focus.typing(); }, kNeverMs)) << "the entry's focus was never seen";
    focus.stop();
    EXPECT_FALSE(focus.typing()) << "nothing is followed once stopped";
}

TEST(AccessibleFocus, WithoutAnAccessibilityBusTypingStaysFalse) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    AccessibleFocus focus(bus.connect(QStringLiteral("focus")));
    QSignalSpy followed(&focus, &AccessibleFocus::followed);
    focus.start();
    ASSERT_TRUE(waitUntil([&] { return !followed.isEmpty(); }, 30000));
    EXPECT_FALSE(followed.first().first().toBool()) << "no one owns org.a11y.Bus here";
    EXPECT_FALSE(focus.typing());
}

// The field that holds the focus when following starts (the phone connects,
// or connects again) counts at once, whatever moves the focus later.
TEST(AccessibleFocus, TheFocusHeldAtTheStartIsFound) {
    using Toolkit = AccessibilityRig::Toolkit;
    struct Row {
        const char* what;
        Toolkit toolkit;
        const char* widget;
        bool typing;
    } rows[] = {
        {"a GTK entry", Toolkit::gtk, "entry", true},
        {"a GTK button", Toolkit::gtk, "button", false},
        {"a Qt line edit", Toolkit::qt, "entry", true},
        {"a Qt button", Toolkit::qt, "button", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AccessibilityRig rig;
        if (rig.missing()) GTEST_SKIP() << rig.missing();
        ASSERT_TRUE(rig.startBus()) << "the accessibility bus did not start";
        ASSERT_TRUE(rig.startWindow(row.toolkit)) << "the window did not start: " << rig.windowReport();
        ASSERT_TRUE(rig.registered()) << "the window never joined the accessibility bus: " << rig.windowReport();
        ASSERT_TRUE(rig.focus(row.widget))
            << "the window never became active with the widget focused: " << rig.windowReport();
        AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
        QSignalSpy seen(&focus, &AccessibleFocus::focusSeen);
        for (const char* start : {"the first start", "a start after a stop"}) {
            SCOPED_TRACE(start);
            seen.clear();
            focus.start();
            ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }, kNeverMs)) << "the focus held was never looked for";
            EXPECT_EQ(focus.typing(), row.typing);
            focus.stop();
        }
    }
}

// A window of a program that does not speak to the accessibility bus (xterm)
// takes the focus from a text field: typing ends, after a GTK entry as after
// a Qt line edit (Qt tells of its window's deactivation only to those that
// also listen for activations).
TEST(AccessibleFocus, AWindowWithoutAccessibilityTakingTheFocusEndsTyping) {
    using Toolkit = AccessibilityRig::Toolkit;
    struct Row {
        const char* what;
        Toolkit toolkit;
    } rows[] = {{"a GTK entry", Toolkit::gtk}, {"a Qt line edit", Toolkit::qt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AccessibilityRig rig;
        if (rig.missing()) GTEST_SKIP() << rig.missing();
        ASSERT_TRUE(rig.startBus()) << "the accessibility bus did not start";
        ASSERT_TRUE(rig.startWindow(row.toolkit)) << "the window did not start: " << rig.windowReport();
        ASSERT_TRUE(rig.registered()) << "the window never joined the accessibility bus: " << rig.windowReport();
        ASSERT_TRUE(rig.focus("entry")) << "the window never became active with the entry focused: "
                                        << rig.windowReport();
        AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
        focus.start();
        ASSERT_TRUE(waitUntil([&] { return focus.typing(); }, kNeverMs)) << "the focused field was never found";
        ASSERT_TRUE(rig.plainWindowTakesTheFocus()) << "the plain window never got the focus";
        EXPECT_TRUE(waitUntil([&] { return !focus.typing(); }, kNeverMs)) << "typing stayed on";
    }
}

// A program that quits while its field has the focus ends typing: GTK sends
// no window:deactivate then, but its connection to the accessibility bus ends.
TEST(AccessibleFocus, AProgramThatQuitsWithItsFieldFocusedEndsTyping) {
    using Toolkit = AccessibilityRig::Toolkit;
    struct Row {
        const char* what;
        Toolkit toolkit;
    } rows[] = {{"a GTK entry", Toolkit::gtk}, {"a Qt line edit", Toolkit::qt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AccessibilityRig rig;
        if (rig.missing()) GTEST_SKIP() << rig.missing();
        ASSERT_TRUE(rig.startBus()) << "the accessibility bus did not start";
        ASSERT_TRUE(rig.startWindow(row.toolkit)) << "the window did not start: " << rig.windowReport();
        ASSERT_TRUE(rig.registered()) << "the window never joined the accessibility bus: " << rig.windowReport();
        ASSERT_TRUE(rig.focus("entry")) << "the window never became active with the entry focused: "
                                        << rig.windowReport();
        AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
        focus.start();
        ASSERT_TRUE(waitUntil([&] { return focus.typing(); }, kNeverMs)) << "the focused field was never found";
        ASSERT_TRUE(rig.quitWindow()) << "the window's program did not quit";
        EXPECT_TRUE(waitUntil([&] { return !focus.typing(); }, kNeverMs)) << "typing outlived the program";
    }
}

// A Qt window started while the focus is followed, with its line edit focused
// as it first shows, is found: Qt may tell of the focus before it answers for
// the line edit's object.
TEST(AccessibleFocus, AQtWindowStartedDuringASessionIsFound) {
    AccessibilityRig rig;
    if (rig.missing()) GTEST_SKIP() << rig.missing();
    ASSERT_TRUE(rig.startBus()) << "the accessibility bus did not start";
    AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
    QSignalSpy followed(&focus, &AccessibleFocus::followed);
    focus.start();
    ASSERT_TRUE(waitUntil([&] { return !followed.isEmpty(); }, kNeverMs)) << "following never started";
    ASSERT_TRUE(followed.first().first().toBool()) << "the accessibility bus did not answer";
    ASSERT_TRUE(rig.startWindow(AccessibilityRig::Toolkit::qtFocused))
        << "the Qt window did not start: " << rig.windowReport();
    EXPECT_TRUE(waitUntil([&] { return focus.typing(); }, kNeverMs)) << "the focused line edit was never found";
}

namespace {

// Applications that behave in one exact way (fake_atspi.py), on a private bus
// that is the session bus and the accessibility bus at once.
class FakeDesktop {
public:
    FakeDesktop() {
        if (bus.address().isEmpty()) return;
        m_fake.setStandardErrorFile(QProcess::nullDevice());
        endsWithTest(m_fake);
        m_fake.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(VORLA_SOURCE_DIR "/tests/platform/fake_atspi.py"), bus.address()});
        m_ready = m_fake.waitForStarted(kNeverMs) && readLine() == "ready";
    }
    ~FakeDesktop() {
        m_fake.closeWriteChannel();
        endProcess(m_fake);
    }
    bool ready() const { return m_ready; }
    // One command of fake_atspi.py; its answer.
    QByteArray tell(const QByteArray& command) {
        m_fake.write(command + '\n');
        return readLine();
    }
    // Follows the focus on this desktop, once following has started.
    bool follow(AccessibleFocus& focus) {
        QSignalSpy seen(&focus, &AccessibleFocus::focusSeen);
        focus.start();
        return waitUntil([&] { return !seen.isEmpty(); }, kNeverMs);
    }

    PrivateBus bus;

private:
    QByteArray readLine() {
        waitUntil([&] { return m_fake.canReadLine() || m_fake.state() == QProcess::NotRunning; }, kNeverMs);
        return m_fake.readLine().trimmed();
    }
    QProcess m_fake;
    bool m_ready = false;
};

}  // namespace

// A toolkit may tell of the focus before it answers for the focused object
// ("No such object path"): the object is asked for again, after a short wait
// and when its window is activated, until it answers.
TEST(AccessibleFocus, AFocusedObjectThatAnswersLateIsAskedAgain) {
    const struct {
        const char* what;
        int missing;
        bool activate;
    } rows[] = {
        {"answers at the second question", 1, false},
        {"answers after several", 4, false},
        {"its window is activated meanwhile", 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDesktop desk;
        ASSERT_TRUE(desk.ready()) << "the fake desktop did not start";
        AccessibleFocus focus(desk.bus.connect(QStringLiteral("focus")));
        ASSERT_TRUE(desk.follow(focus)) << "the focus held was never looked for";
        ASSERT_EQ(
            desk.tell(QStringLiteral("focus a /entry %1 %2").arg(AccessibleFocus::entry).arg(row.missing).toUtf8()),
            "ok");
        if (row.activate) { ASSERT_EQ(desk.tell("activate a /window"), "ok"); }
        EXPECT_TRUE(waitUntil([&] { return focus.typing(); }, kNeverMs)) << "the field was never looked at again";
        EXPECT_EQ(desk.tell("calls a /entry"), QByteArray("calls ") + QByteArray::number(row.missing + 1));
    }
}

// What ends typing besides a focus change inside the application: the
// application leaving the bus, its window going away or deactivated, and a
// window of another application activated. A window of the same application
// activated does not (its focus event tells what has the focus there).
TEST(AccessibleFocus, TheFieldsProgramOrWindowGoingAwayEndsTyping) {
    const struct {
        const char* what;
        const char* command;
        bool typing;
    } rows[] = {
        {"the application leaves the bus", "quit a", false},
        {"its window is destroyed", "destroy a /window", false},
        {"its window is deactivated", "deactivate a /window", false},
        {"another application's window is activated", "activate b /window", false},
        {"another of its own windows is activated", "activate a /dialog", true},
        {"another application's window goes away", "destroy b /window", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeDesktop desk;
        ASSERT_TRUE(desk.ready()) << "the fake desktop did not start";
        AccessibleFocus focus(desk.bus.connect(QStringLiteral("focus")));
        ASSERT_TRUE(desk.follow(focus)) << "the focus held was never looked for";
        ASSERT_EQ(desk.tell("activate a /window"), "ok");
        ASSERT_EQ(desk.tell(QStringLiteral("focus a /entry %1 0").arg(AccessibleFocus::entry).toUtf8()), "ok");
        ASSERT_TRUE(waitUntil([&] { return focus.typing(); }, kNeverMs)) << "the focused field was never seen";
        QSignalSpy seen(&focus, &AccessibleFocus::focusSeen);
        QSignalSpy changed(&focus, &AccessibleFocus::typingChanged);
        ASSERT_EQ(desk.tell(row.command), "ok");
        if (!row.typing) {
            EXPECT_TRUE(waitUntil([&] { return !focus.typing(); }, kNeverMs)) << "typing stayed on";
            continue;
        }
        // Nothing to wait for when nothing changes: a focus change on another
        // field after the command is seen after it, in the bus's order, and
        // typing never went off between.
        ASSERT_EQ(desk.tell(QStringLiteral("focus a /other %1 0").arg(AccessibleFocus::entry).toUtf8()), "ok");
        ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }, kNeverMs)) << "the later focus change was never seen";
        EXPECT_TRUE(focus.typing());
        EXPECT_TRUE(changed.isEmpty()) << "typing went off on the way";
    }
}
