#include "WaylandRig.h"

#include "platform/InputEvent.h"
#include "platform/KeyPlan.h"
#include "platform/wayland/PortalInput.h"
#include "platform/wayland/PortalSession.h"

#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QJsonDocument>
#include <QThread>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <memory>
#include <qcoro/qcorotask.h>

using wayland_test::FakePortal;
using wayland_test::ListeningSocket;

namespace {

const QStringList kNotify = {"RemoteDesktop.NotifyPointerMotion", "RemoteDesktop.NotifyPointerMotionAbsolute",
                             "RemoteDesktop.NotifyPointerButton", "RemoteDesktop.NotifyPointerAxisDiscrete",
                             "RemoteDesktop.NotifyPointerAxis",   "RemoteDesktop.NotifyKeyboardKeysym"};

// GNOME's idle monitor on the rig's bus: where it is, the sink is on GNOME.
// It says the desktop has been idle for no time at all, so every event sent
// counts as handled. It answers on a thread of its own, while the sink's
// thread waits for it; as a shell too busy to answer does, it leaves the
// first `unanswered` questions without an answer.
class IdleMonitor {
public:
    IdleMonitor(const QString& address, int unanswered)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("vorla-test-idle-monitor"))),
          m_object(unanswered) {
        m_thread.start();
        m_object.moveToThread(&m_thread);
        ok = m_bus.registerVirtualObject(kPath, &m_object) &&
             m_bus.registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor"));
    }
    ~IdleMonitor() {
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(m_bus.name());
        m_thread.quit();
        m_thread.wait();
    }
    bool ok = false;

private:
    static constexpr auto kPath = "/org/gnome/Mutter/IdleMonitor/Core";
    class Object : public QDBusVirtualObject {
    public:
        explicit Object(int unanswered) : m_unanswered(unanswered) {}
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
            if (m.member() != QLatin1String("GetIdletime")) return false;
            if (m_unanswered > 0) {
                --m_unanswered;
                return true;
            }
            bus.send(m.createReply(QVariant::fromValue(quint64(0))));
            return true;
        }

    private:
        int m_unanswered;
    };
    QDBusConnection m_bus;
    QThread m_thread;
    Object m_object;
};

// A sink whose desktop handles its calls in order, as GNOME's own session
// does, so that a key's press goes without waiting for its answer; a busy
// desktop, it answers each key's release `stallMs` late on the rig's clock.
class InOrderInput : public PortalInput {
public:
    InOrderInput(QDBusConnection bus, Target target, qint64& clock)
        : PortalInput(std::move(bus), std::move(target)), m_clock(clock) {}
    int stallMs = 0;

protected:
    void notify(const QString& method, const QVariantList& args) override {
        PortalInput::notify(method, args);
        if (method == QLatin1String("NotifyKeyboardKeysym") && args.value(1).toUInt() == 0) m_clock += stallMs;
    }
    bool handledInOrder() const override { return true; }

private:
    qint64& m_clock;
};

// A started portal session on a 1280 x 720 monitor (node 77), and the input
// sink on it; `gnome`: with GNOME's idle monitor, which leaves its first
// `unanswered` questions unanswered; `inOrder`: the sink is an InOrderInput.
class InputRig {
public:
    explicit InputRig(QJsonObject extra = {}, bool gnome = false, int unanswered = 0, bool inOrder = false) {
        QJsonObject config{{"pipewire_socket", m_socket.path()},
                           {"streams", QJsonArray{QJsonObject{{"node", 77}, {"size", QJsonArray{1280, 720}}}}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) config.insert(it.key(), it.value());
        m_portal = std::make_unique<FakePortal>(config);
        if (!m_portal->skipReason().isEmpty()) return;
        if (gnome) {
            m_idle = std::make_unique<IdleMonitor>(m_portal->address(), unanswered);
            if (!m_idle->ok) {
                m_error = "the idle monitor did not start";
                return;
            }
        }
        m_session = std::make_unique<PortalSession>(m_portal->client());
        const PortalSession::Result r = QCoro::waitFor(m_session->start({}));
        if (!r.started() || r.streams.isEmpty()) {
            m_error = "the session did not start: " + r.problemText();
            return;
        }
        const PortalInput::Target target{m_session->sessionHandle(), r.streams[0].node, r.streams[0].size, r.devices};
        if (inOrder)
            input = std::make_unique<InOrderInput>(m_portal->client(), target, now);
        else
            input = std::make_unique<PortalInput>(m_portal->client(), target);
        input->setClock([this] { return now; });
        // A pause passes on the rig's clock, and is noted after the calls before it.
        input->setPause([this](int ms) {
            m_pauses << m_portal->calls(kNotify).size();
            pauseMs << ms;
            now += ms;
        });
        m_portal->reset();
    }
    QString skipReason() const { return m_portal->skipReason(); }
    QString error() const { return m_error; }

    void send(const char* json) {
        const auto e = InputEvent::decode(json);
        ASSERT_TRUE(e) << json;
        input->handle(*e);
    }

    // The Notify* calls the portal has received, each as one line. A marker
    // call PortalInput never makes goes last, on the same connection, and is
    // awaited: every call before it has then arrived.
    QStringList received() {
        QDBusMessage marker =
            QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.RemoteDesktop", "NotifyPointerMotion");
        marker << QVariant::fromValue(QDBusObjectPath(m_session->sessionHandle())) << QVariantMap() << 0.0 << 0.0;
        m_portal->client().send(marker);
        QJsonArray all;
        waitUntil(
            [&] {
                all = m_portal->calls(kNotify);
                return !all.isEmpty() && line(all.last().toObject()).startsWith(kMarker);
            },
            5000);
        QStringList out;
        for (int i = 0; i < all.size(); ++i) {
            if (showPauses)
                for (int at : m_pauses)
                    if (at == i) out << "pause";
            out << line(all[i].toObject());
        }
        if (out.isEmpty() || !out.last().startsWith(kMarker)) {
            ADD_FAILURE() << "the marker did not arrive";
        } else {
            out.removeLast();
        }
        m_portal->reset();
        m_pauses.clear();
        return out;
    }

    std::unique_ptr<PortalInput> input;
    qint64 now = 1000;
    bool showPauses = false;  // received() lists "pause" where the input waited
    QList<int> pauseMs;       // every pause's length

private:
    static constexpr const char* kMarker = "marker";
    // "move X Y", "button B STATE", "axis AXIS STEPS", "key 0xSYM STATE".
    static QString line(const QJsonObject& c) {
        const QString text = call(c);
        return c.contains("error") ? text + " (refused: " + c["error"].toString() + ")" : text;
    }
    static QString call(const QJsonObject& c) {
        const QString m = c["method"].toString().section('.', 1);
        if (m == "NotifyPointerMotion") return kMarker;
        const QJsonArray a = c["args"].toArray();  // session, options, then the values
        if (m == "NotifyPointerMotionAbsolute") {
            if (a[2].toInt() != 77) return "move on the wrong stream";
            return QStringLiteral("move %1 %2").arg(a[3].toDouble()).arg(a[4].toDouble());
        }
        if (m == "NotifyPointerButton") return QStringLiteral("button %1 %2").arg(a[2].toInt()).arg(a[3].toInt());
        if (m == "NotifyPointerAxisDiscrete") return QStringLiteral("axis %1 %2").arg(a[2].toInt()).arg(a[3].toInt());
        if (m == "NotifyKeyboardKeysym")
            return QStringLiteral("key 0x%1 %2").arg(a[2].toInt(), 0, 16).arg(a[3].toInt());
        return m;
    }

    QList<int> m_pauses;  // the number of calls before each pause since the last received()
    ListeningSocket m_socket;
    std::unique_ptr<FakePortal> m_portal;
    std::unique_ptr<IdleMonitor> m_idle;
    std::unique_ptr<PortalSession> m_session;
    QString m_error;
};

#define INPUT_RIG(rig, ...)                                                          \
    InputRig rig{__VA_ARGS__};                                                       \
    if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString(); \
    ASSERT_TRUE(rig.error().isEmpty()) << rig.error().toStdString()

QString keys(std::initializer_list<uint> syms) {
    QStringList out;
    for (uint s : syms) out << QStringLiteral("key 0x%1 1").arg(s, 0, 16) << QStringLiteral("key 0x%1 0").arg(s, 0, 16);
    return out.join(" | ");
}

}  // namespace

TEST(PortalInput, EachEventReachesThePortalWithItsArguments) {
    struct Row {
        const char* name;
        QList<const char*> events;
        QString expected;  // the calls, " | " between them
    };
    const Row rows[] = {
        {"move", {R"({"t":"move","x":0.5,"y":0.25})"}, "move 640 180"},
        {"a move past the edges lands on them", {R"({"t":"move","x":1.5})"}, "move 1279 0"},
        {"left click",
         {R"({"t":"down","x":0.1,"y":0.1})", R"({"t":"up","x":0.1,"y":0.1})"},
         "move 128 72 | button 272 1 | move 128 72 | button 272 0"},
        {"right button drag",
         {R"({"t":"down","b":"r","x":0,"y":0})", R"({"t":"drag","x":0.25,"y":0})",
          R"({"t":"up","b":"r","x":0.25,"y":0})"},
         "move 0 0 | button 273 1 | move 320 0 | move 320 0 | button 273 0"},
        {"an up without its down presses nothing", {R"({"t":"up","x":0,"y":0})"}, "move 0 0"},
        {"scroll down half the screen: 360 pixels, 9 notches", {R"({"t":"scroll","dy":-0.5})"}, "axis 0 9"},
        {"scroll up and left", {R"({"t":"scroll","dy":0.25,"dx":0.1})"}, "axis 0 -4 | axis 1 -3"},
        {"a huge scroll stops at 4000 pixels", {R"({"t":"scroll","dy":10})"}, "axis 0 -100"},
        {"small scrolls add up to a notch",
         {R"({"t":"scroll","dy":0.02})", R"({"t":"scroll","dy":0.02})", R"({"t":"scroll","dy":0.02})"},
         "axis 0 -1"},
        {"named key with shift",
         {R"({"t":"key","k":"pageDown","m":["shift"]})"},
         "key 0xffe1 1 | key 0xff56 1 | key 0xff56 0 | key 0xffe1 0"},
        {"cmd and ctrl are one Control key",
         {R"({"t":"key","k":"return","m":["cmd","ctrl"]})"},
         "key 0xffe3 1 | key 0xff0d 1 | key 0xff0d 0 | key 0xffe3 0"},
        {"forward delete and escape",
         {R"({"t":"key","k":"forwardDelete"})", R"({"t":"key","k":"escape"})"},
         keys({0xffff, 0xff1b})},
        {"a key outside the table", {R"({"t":"key","k":"F5"})"}, ""},
        {"Latin-1 text is its own keysyms", {R"({"t":"text","s":"aÉ ~"})"}, keys({0x61, 0xc9, 0x20, 0x7e})},
        {"Cyrillic", {R"({"t":"text","s":"Привет"})"}, keys({0x6f0, 0x6d2, 0x6c9, 0x6d7, 0x6c5, 0x6d4})},
        {"Japanese", {R"({"t":"text","s":"日本語"})"}, keys({0x10065e5, 0x100672c, 0x1008a9e})},
        {"beyond the first plane", {R"({"t":"text","s":"👍"})"}, keys({0x101f44d})},
        {"a shortcut",
         {R"({"t":"text","s":"v","m":["cmd"]})"},
         "key 0xffe3 1 | key 0x76 1 | key 0x76 0 | key 0xffe3 0"},
        {"a character outside the shortcut keys is typed plainly",
         {R"({"t":"text","s":"é","m":["cmd"]})"},
         keys({0xe9})},
        {"a line feed presses Return", {R"({"t":"text","s":"a\nb"})"}, keys({0x61, 0xff0d, 0x62})},
        {"tab", {R"({"t":"text","s":"\t"})"}, keys({0xff09})},
    };
    INPUT_RIG(rig);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* e : row.events) rig.send(e);
        EXPECT_EQ(rig.received().join(" | ").toStdString(), row.expected.toStdString());
    }
}

// One input event of the phone's and the calls it makes, " | " between them.
namespace {
struct EventRow {
    const char* name;
    const char* event;
    QString expected;
};
}  // namespace

// GNOME 43 tells the window of a modifier change ahead of keys its input
// method still holds: a key that may take a modifier (Shift, which GNOME
// presses itself for a capital, or a shortcut's) waits until the keys pressed
// before it have arrived, and is held until it has arrived itself.
TEST(PortalInput, AKeyThatMayTakeAModifierWaitsForTheKeysBeforeIt) {
    const QString a = "key 0x61 1 | key 0x61 0", b = "key 0x62 1 | key 0x62 0";
    const EventRow rows[] = {
        {"lowercase letters and spaces go without a pause", R"({"t":"text","s":"ab ü"})",
         a + " | " + b + " | key 0x20 1 | key 0x20 0 | key 0xfc 1 | key 0xfc 0"},
        {"a capital between lowercase letters", R"({"t":"text","s":"aVb"})",
         a + " | pause | key 0x56 1 | pause | key 0x56 0 | " + b},
        {"the first key waits for nothing", R"({"t":"text","s":"Va"})", "key 0x56 1 | pause | key 0x56 0 | " + a},
        {"capitals in a row wait once each", R"({"t":"text","s":"ÜB"})",
         "key 0xdc 1 | pause | key 0xdc 0 | key 0x42 1 | pause | key 0x42 0"},
        {"a mark and a digit may be shifted, a lowercase letter of any script is not", R"({"t":"text","s":"a!7ж"})",
         a + " | pause | key 0x21 1 | pause | key 0x21 0 | key 0x37 1 | pause | key 0x37 0 | "
             "key 0x6d6 1 | key 0x6d6 0"},
        {"a shortcut's modifier waits for the keys before it", R"({"t":"text","s":"c","m":["cmd"]})",
         "key 0xffe3 1 | key 0x63 1 | pause | key 0x63 0 | key 0xffe3 0"},
        {"a named key with a modifier", R"({"t":"key","k":"tab","m":["shift"]})",
         "key 0xffe1 1 | key 0xff09 1 | pause | key 0xff09 0 | key 0xffe1 0"},
        {"a named key alone", R"({"t":"key","k":"return"})", "key 0xff0d 1 | key 0xff0d 0"},
    };
    INPUT_RIG(rig);
    rig.showPauses = true;
    for (const EventRow& row : rows) {
        SCOPED_TRACE(row.name);
        rig.now += 10000;  // long after the last row's keys
        rig.send(row.event);
        EXPECT_EQ(rig.received().join(" | ").toStdString(), row.expected.toStdString());
    }
    // A key typed right after a shortcut or a named key waits for it.
    rig.now += 10000;
    rig.send(R"({"t":"key","k":"escape"})");
    rig.send(R"({"t":"text","s":"X"})");
    EXPECT_EQ(rig.received().join(" | ").toStdString(),
              "key 0xff1b 1 | key 0xff1b 0 | pause | key 0x58 1 | pause | key 0x58 0");
    // Each pause lasts long enough for an input method on a quiet desktop,
    // and short enough that a held key does not repeat.
    ASSERT_FALSE(rig.pauseMs.isEmpty());
    for (int ms : rig.pauseMs) {
        EXPECT_GE(ms, PortalInput::settleFloorMs);
        EXPECT_LE(ms, PortalInput::settleCapMs);
    }
}

// On GNOME, a capital's Shift and a shortcut's modifiers are pressed here and
// held, over a run of keys that take them, until the keys have passed the
// input method; the keys themselves go down and up at once, as GNOME's
// windows repeat a key held longer than the repeat delay (under a busy
// machine's slow answers, a held capital came as "Vvvorla"). A key the
// desktop shifts itself is held, but never near the repeat delay.
TEST(PortalInput, OnGnomeModifiersAreHeldAndKeysAreNot) {
    const QString a = "key 0x61 1 | key 0x61 0", b = "key 0x62 1 | key 0x62 0";
    const QString shift = "key 0xffe1 1", unshift = "key 0xffe1 0";
    const EventRow rows[] = {
        {"lowercase letters and spaces go without a pause", R"({"t":"text","s":"ab ü"})",
         a + " | " + b + " | key 0x20 1 | key 0x20 0 | key 0xfc 1 | key 0xfc 0"},
        {"a capital between lowercase letters", R"({"t":"text","s":"aVb"})",
         a + " | pause | " + shift + " | key 0x76 1 | key 0x76 0 | pause | " + unshift + " | " + b},
        {"capitals in a row share one Shift", R"({"t":"text","s":"ÜBER"})",
         shift +
             " | key 0xfc 1 | key 0xfc 0 | key 0x62 1 | key 0x62 0 | key 0x65 1 | key 0x65 0 | "
             "key 0x72 1 | key 0x72 0 | pause | " +
             unshift},
        {"a mark the layout shifts is held briefly", R"({"t":"text","s":"a!"})",
         a + " | pause | key 0x21 1 | pause | key 0x21 0"},
        {"a sharp s has no capital on its key", R"({"t":"text","s":"ẞ"})", "key 0x1001e9e 1 | pause | key 0x1001e9e 0"},
        {"a shortcut", R"({"t":"text","s":"c","m":["cmd"]})",
         "key 0xffe3 1 | key 0x63 1 | key 0x63 0 | pause | key 0xffe3 0"},
        {"a named key with a modifier", R"({"t":"key","k":"tab","m":["shift"]})",
         shift + " | key 0xff09 1 | key 0xff09 0 | pause | " + unshift},
        {"a named key alone", R"({"t":"key","k":"return"})", "key 0xff0d 1 | key 0xff0d 0"},
    };
    INPUT_RIG(rig, QJsonObject{}, true);
    // The keyboard's priming goes first (a Control tap).
    rig.send(R"({"t":"key","k":"escape"})");
    EXPECT_EQ(rig.received().join(" | ").toStdString(), keys({0xffe3, 0xff1b}).toStdString());
    rig.showPauses = true;
    rig.pauseMs.clear();
    for (const EventRow& row : rows) {
        SCOPED_TRACE(row.name);
        rig.now += 10000;  // long after the last row's keys
        rig.send(row.event);
        EXPECT_EQ(rig.received().join(" | ").toStdString(), row.expected.toStdString());
    }
    // No pause while a key is down outlasts a third of GNOME's repeat
    // delay; none is longer than the cap on waiting for the desktop.
    ASSERT_FALSE(rig.pauseMs.isEmpty());
    for (int ms : rig.pauseMs) {
        EXPECT_GE(ms, PortalInput::settleFloorMs);
        EXPECT_LE(ms, PortalInput::waitCapMs);
    }
    rig.now += 10000;
    rig.pauseMs.clear();
    rig.send(R"({"t":"text","s":"!"})");
    rig.received();
    ASSERT_EQ(rig.pauseMs.size(), 1);
    EXPECT_LE(rig.pauseMs[0], PortalInput::defaultRepeatDelayMs / 3);
}

// A busy shell may not answer its idle monitor's questions in time: the
// sink is on GNOME all the same, primes the keyboard (a question left
// unanswered does not count as the priming handled) and holds the Shift of
// a capital. Before, the first question decided it was no GNOME, and the
// first characters of the session were lost.
TEST(PortalInput, OnABusyGnomeTheKeyboardIsStillPrimedAndCapitalsShifted) {
    INPUT_RIG(rig, QJsonObject{}, true, 2);
    rig.send(R"({"t":"text","s":"V"})");
    EXPECT_EQ(rig.received().join(" | ").toStdString(),
              "key 0xffe3 1 | key 0xffe3 0 | key 0xffe1 1 | key 0x76 1 | key 0x76 0 | key 0xffe1 0");
}

// A key sent without waiting has reached the desktop only once the call
// after it is answered. A busy shell that answers a capital's release late
// must not get the Shift's release right after it: the capital still waits
// in the shell's input method, and would reach the window unshifted.
TEST(PortalInput, OnABusyGnomeAModifierOutlastsTheKeysUnderItAsTheyAreHandled) {
    INPUT_RIG(rig, QJsonObject{}, true, 0, true);
    auto& slow = static_cast<InOrderInput&>(*rig.input);
    rig.send(R"({"t":"key","k":"escape"})");  // primed
    rig.received();
    rig.showPauses = true;
    rig.now += 10000;
    slow.stallMs = 400;
    rig.send(R"({"t":"text","s":"Vb"})");
    EXPECT_EQ(rig.received().join(" | ").toStdString(),
              "key 0xffe1 1 | key 0x76 1 | key 0x76 0 | pause | key 0xffe1 0 | key 0x62 1 | key 0x62 0");
}

// The layout GNOME types with comes from its input sources (the most
// recently used first), and tells which keysym needs which modifier.
TEST(PortalInput, TheLayoutInUseTellsEachKeysymsLevel) {
    struct Row {
        const char* name;
        QString sources, mru, options;
        QList<std::pair<quint32, int>> levels;  // keysym, level; -1: not known
    };
    const Row rows[] = {
        {"German",
         "[('xkb', 'de')]",
         "@a(ss) []",
         "@as []",
         {{'!', 1}, {'7', 0}, {'@', 2}, {'V', 1}, {'v', 0}, {'y', 0}, {0xdc, 1}, {0xdf, 0}}},
        {"the most recently used of two",
         "[('xkb', 'de'), ('xkb', 'fr')]",
         "[('xkb', 'fr'), ('xkb', 'de')]",
         "",
         {{'!', 0}, {'7', 1}, {'a', 0}}},
        {"a variant", "[('xkb', 'us+dvorak')]", "", "", {{'!', 1}, {'q', 0}, {'Q', 1}}},
        {"an input method's engine", "[('ibus', 'anthy')]", "", "", {{'!', -1}, {'a', -1}}},
        {"no settings", "", "", "", {{'!', -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QHash<quint32, int> levels = PortalInput::layoutLevels([&](const QString& schema, const QString& key) {
            EXPECT_EQ(schema, "org.gnome.desktop.input-sources");
            if (key == "sources") return row.sources;
            if (key == "mru-sources") return row.mru;
            if (key == "xkb-options") return row.options;
            return QString();
        });
        for (const auto& [sym, level] : row.levels)
            EXPECT_EQ(levels.value(sym, -1), level) << "keysym 0x" << std::hex << sym;
    }
}

TEST(PortalInput, MultipleClicksSendOnlyTheClicksNotYetSeen) {
    struct Step {
        const char* event;
        qint64 atMs;
    };
    struct Row {
        const char* name;
        QList<Step> steps;
        QString expected;  // button calls only
    };
    const QString click = "button 272 1 | button 272 0";
    const Row rows[] = {
        {"a double tap the desktop saw as two clicks",
         {{R"({"t":"down","n":1})", 0},
          {R"({"t":"up","n":1})", 50},
          {R"({"t":"down","n":2})", 150},
          {R"({"t":"up","n":2})", 200}},
         click + " | " + click},
        {"a double click on its own brings its first click",
         {{R"({"t":"down","n":2})", 0}, {R"({"t":"up","n":2})", 40}},
         click + " | " + click},
        {"a first click too long ago does not count",
         {{R"({"t":"down","n":1})", 0},
          {R"({"t":"up","n":1})", 50},
          {R"({"t":"down","n":2})", 1000},
          {R"({"t":"up","n":2})", 1050}},
         click + " | " + click + " | " + click},
        {"a triple tap",
         {{R"({"t":"down","n":1})", 0},
          {R"({"t":"up","n":1})", 50},
          {R"({"t":"down","n":2})", 150},
          {R"({"t":"up","n":2})", 200},
          {R"({"t":"down","n":3})", 300},
          {R"({"t":"up","n":3})", 350}},
         click + " | " + click + " | " + click},
        {"a triple click after one click brings the second",
         {{R"({"t":"down","n":1})", 0},
          {R"({"t":"up","n":1})", 50},
          {R"({"t":"down","n":3})", 150},
          {R"({"t":"up","n":3})", 200}},
         click + " | " + click + " | " + click},
        {"a click of the other button starts anew",
         {{R"({"t":"down","n":1})", 0},
          {R"({"t":"up","n":1})", 50},
          {R"({"t":"down","b":"r","n":2})", 100},
          {R"({"t":"up","b":"r","n":2})", 150}},
         click + " | button 273 1 | button 273 0 | button 273 1 | button 273 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        INPUT_RIG(rig);
        for (const Step& s : row.steps) {
            rig.now = 10000 + s.atMs;
            rig.send(s.event);
        }
        QStringList buttons;
        for (const QString& l : rig.received())
            if (l.startsWith("button")) buttons << l;
        EXPECT_EQ(buttons.join(" | ").toStdString(), row.expected.toStdString());
    }
}

TEST(PortalInput, ReleaseAllLetsGoOfHeldButtons) {
    INPUT_RIG(rig);
    rig.send(R"({"t":"down","x":0,"y":0})");
    rig.send(R"({"t":"down","b":"r","x":0,"y":0})");
    rig.received();
    rig.input->releaseAll();
    QStringList got = rig.received();
    got.sort();
    EXPECT_EQ(got.join(" | ").toStdString(), "button 272 0 | button 273 0");
    rig.input->releaseAll();
    EXPECT_TRUE(rig.received().isEmpty()) << "released twice";
}

TEST(PortalInput, NothingIsSentThatTheSessionDoesNotAllow) {
    struct Row {
        const char* name;
        QJsonObject config;
        bool locked;
        bool stopped;
        QString expected;
    };
    const char* events[] = {R"({"t":"move","x":0,"y":0})", R"({"t":"scroll","dy":0.5})", R"({"t":"key","k":"tab"})",
                            R"({"t":"text","s":"a"})"};
    const Row rows[] = {
        {"everything granted", {}, false, false, "move 0 0 | axis 0 -9 | " + keys({0xff09, 0x61})},
        {"keyboard only", {{"device_types", 1}}, false, false, keys({0xff09, 0x61})},
        {"pointer only", {{"device_types", 2}}, false, false, "move 0 0 | axis 0 -9"},
        {"the screen is locked", {}, true, false, ""},
        {"the session ended", {}, false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        INPUT_RIG(rig, row.config);
        rig.input->setLocked([&row] { return row.locked; });
        if (row.stopped) rig.input->stop();
        for (const char* e : events) rig.send(e);
        EXPECT_EQ(rig.received().join(" | ").toStdString(), row.expected.toStdString());
    }
}

TEST(PortalInput, LongTextsArriveCompleteAndInOrder) {
    // Each character is its keysym's press and release, none lost or swapped
    // however many are sent at once.
    const QString texts[] = {
        QString::fromUtf8("Привет, как дела у тебя сегодня? Съешь же ещё этих мягких французских булок, да выпей "
                          "чаю. В чащах юга жил бы цитрус? Да, но фальшивый экземпляр! Широкая электрификация "
                          "южных губерний даст мощный толчок.")
            .left(InputEvent::maxTextChars),
        QString::fromUtf8("αβγδεζηθικλμνξοπρστυφχψω абвгдежзийклмнопрстуфхцчшщ いろはにほへと 吾輩は猫である"),
    };
    INPUT_RIG(rig);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        QStringList expected;
        for (uint c : text.toUcs4()) {
            const quint32 sym = KeyPlan::keysymFor(char32_t(c));
            expected << QStringLiteral("key 0x%1 1").arg(sym, 0, 16) << QStringLiteral("key 0x%1 0").arg(sym, 0, 16);
        }
        const QByteArray json = QJsonDocument(QJsonObject{{"t", "text"}, {"s", text}}).toJson(QJsonDocument::Compact);
        rig.send(json.constData());
        EXPECT_EQ(rig.received(), expected);
    }
}
