#include "platform/AccessibleFocus.h"

#include "EndsWithTest.h"
#include "OwnXServer.h"
#include "PrivateBus.h"
#include "TestUtil.h"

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
                const QDBusMessage reply = busCall(
                    conn,
                    QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                   QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
                return reply.type() == QDBusMessage::ReplyMessage;
            },
            30000);
    }
    enum class Toolkit { gtk, qt };
    bool startWindow(Toolkit toolkit = Toolkit::gtk) {
        QProcessEnvironment env = m_env;
        m_window.setStandardErrorFile(QProcess::nullDevice());
        endsWithTest(m_window);
        if (toolkit == Toolkit::qt) {
            // Qt speaks to the accessibility bus only when asked to (or when
            // the desktop says a screen reader runs).
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
            m_window.setProcessEnvironment(env);
            m_window.start(QStringLiteral(QT_TYPING_WINDOW), {});
        } else {
            m_window.setProcessEnvironment(env);
            m_window.start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(VORLA_SOURCE_DIR "/tests/platform/typing_window.py")});
        }
        return m_window.waitForStarted(10000) && readLine() == "ready";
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
    QByteArray readLine() {
        waitUntil([&] { return m_window.canReadLine() || m_window.state() == QProcess::NotRunning; }, 60000);
        return m_window.readLine().trimmed();
    }

    const char* m_missing = nullptr;
    QString m_launcher;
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
    ASSERT_TRUE(rig.startWindow()) << "the GTK window did not start";
    AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
    QSignalSpy seen(&focus, &AccessibleFocus::focusSeen);
    focus.start();
    // The window learns of our interest in focus events on its own time, so
    // the focus moves until a move has been seen.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!rig.focus("button") || !rig.focus("entry")) return false;
            return waitUntil([&] { return focus.typing(); }, 2000);
        },
        60000))
        << "focusing the entry was never seen as typing";
    QSignalSpy changed(&focus, &AccessibleFocus::typingChanged);
    ASSERT_TRUE(rig.focus("button"));
    ASSERT_TRUE(waitUntil([&] { return !changed.isEmpty(); }, 30000));
    EXPECT_FALSE(focus.typing()) << "a button takes no text";
    EXPECT_EQ(changed.size(), 1);
    ASSERT_TRUE(rig.focus("entry"));
    EXPECT_TRUE(waitUntil([&] { return focus.typing(); }, 30000));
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
        ASSERT_TRUE(rig.startWindow(row.toolkit)) << "the window did not start";
        ASSERT_TRUE(rig.focus(row.widget));
        AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
        QSignalSpy seen(&focus, &AccessibleFocus::focusSeen);
        for (const char* start : {"the first start", "a start after a stop"}) {
            SCOPED_TRACE(start);
            seen.clear();
            focus.start();
            ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }, 30000)) << "the focus held was never looked for";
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
        ASSERT_TRUE(rig.startWindow(row.toolkit)) << "the window did not start";
        ASSERT_TRUE(rig.focus("entry"));
        AccessibleFocus focus(rig.bus.connect(QStringLiteral("focus")));
        focus.start();
        ASSERT_TRUE(waitUntil([&] { return focus.typing(); }, 30000)) << "the focused field was never found";
        ASSERT_TRUE(rig.plainWindowTakesTheFocus()) << "the plain window never got the focus";
        EXPECT_TRUE(waitUntil([&] { return !focus.typing(); }, 30000)) << "typing stayed on";
    }
}
