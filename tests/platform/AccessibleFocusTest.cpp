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
// session bus) and a GTK window that speaks to it, on an Xvfb of its own.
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
    bool startWindow() {
        m_window.setProcessEnvironment(m_env);
        m_window.setStandardErrorFile(QProcess::nullDevice());
        endsWithTest(m_window);
        m_window.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(VORLA_SOURCE_DIR "/tests/platform/typing_window.py")});
        return m_window.waitForStarted(10000) && readLine() == "ready";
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
