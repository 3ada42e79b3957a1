#include "CpuLoad.h"
#include "XvfbServer.h"

#include "platform/KeyPlan.h"
#include "platform/x11/ScreenInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <X11/Xatom.h>

namespace {

QJsonObject ev(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// What the screen server hands on for a control message.
InputEvent decoded(const QJsonObject& o) {
    const std::optional<InputEvent> e = InputEvent::decode(o);
    EXPECT_TRUE(e) << QJsonDocument(o).toJson().toStdString();
    return e.value_or(InputEvent{});
}
InputEvent decoded(const char* json) { return decoded(ev(json)); }

class ScreenInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
        client = std::make_unique<XClient>(x.name());
        ASSERT_TRUE(client->dpy());
        input = std::make_unique<ScreenInput>(x.name());
    }
    XvfbServer x;
    std::unique_ptr<XClient> client;
    std::unique_ptr<ScreenInput> input;
};

}  // namespace

TEST_F(ScreenInputTest, PositionsAreFractionsOfThePrimaryMonitorClampedToItsEdges) {
    struct Case {
        const char* event;
        QPoint at;
    } cases[] = {
        {R"({"t":"move","x":0.5,"y":0.5})", {960, 540}},
        {R"({"t":"move","x":1.5,"y":0.25})", {1919, 270}},
        {R"({"t":"move","x":-1})", {0, 0}},
        {R"({"t":"move","x":"left","y":1})", {0, 1079}},
    };
    for (const Case& c : cases) {
        input->handle(decoded(c.event));
        EXPECT_EQ(client->pointer(), c.at) << c.event;
    }
}

TEST_F(ScreenInputTest, TextReachesTheClientExactlyWithCapsLockOffAndOn) {
    const QString typed = QString::fromUtf8("aA!\xc3\xa9\xe2\x82\xac\n");
    for (bool caps : {false, true}) {
        client->setCapsLock(caps);
        client->clear();
        input->handle(decoded(QJsonObject{{"t", "text"}, {"s", typed}}));
        client->read(300);
        EXPECT_EQ(client->text, U"aA!\u00e9\u20ac\n") << "caps lock " << caps;
    }
    client->setCapsLock(false);
}

namespace {
// A text of `count` characters taken round and round from `chars`.
QString cycle(const QString& chars, int count) {
    QString out;
    for (int i = 0; i < count; ++i) out += chars[i % chars.size()];
    return out;
}
}  // namespace

namespace {
// Characters of `text` that the server's keyboard map cannot type.
QSet<uint> outsideTheKeymap(const QString& display, const QString& text) {
    QSet<uint> out;
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d) return out;
    for (uint c : text.toUcs4()) {
        // On the layout's own key, or bound to a borrowed one.
        const KeySym ks = KeyPlan::keysymFor(char32_t(c));
        if (c != '\n' && !XKeysymToKeycode(d, ks) && !XKeysymToKeycode(d, KeyPlan::spareKeysym(quint32(ks))))
            out.insert(c);
    }
    XCloseDisplay(d);
    return out;
}

// How many stretches of at most `capacity` distinct such characters the
// text falls into, read from the start.
int stretches(const QString& text, const QSet<uint>& outside, int capacity) {
    int n = 0;
    QSet<uint> seen;
    for (uint c : text.toUcs4()) {
        if (!outside.contains(c) || seen.contains(c)) continue;
        if (seen.isEmpty() || seen.size() == capacity) {
            ++n;
            seen.clear();
        }
        seen.insert(c);
    }
    return n;
}
}  // namespace

TEST(ScreenInputText, CharactersOutsideTheKeymapArriveExactlyAndInOrder) {
    XvfbServer x;
    ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
    XRecorder client(x.name());
    ASSERT_TRUE(client.ok());
    // A busy machine: the client reads its keys late.
    CpuLoad load;
    const QString cyrillic = QString::fromUtf8("абвгдежзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    const QString greek = QString::fromUtf8("αβγδεζηθικλμνξοπρστυφχψω");
    // 200 distinct characters, more than any keyboard map's empty keycodes hold.
    QString distinct;
    for (char32_t c = 0x4e00; distinct.size() < 200; c += 7) distinct += QChar(char16_t(c));
    const int all = ScreenInput::Options{}.spareKeys;
    struct Case {
        const char* name;
        QString text;
        int spareKeys;
    };
    const Case cases[] = {
        {"8 missing, 2 spare keys", cycle(cyrillic.left(8), 40), 2},
        {"9 missing, 2 spare keys", cycle(cyrillic.left(9), 24), 2},
        {"40 missing among keymap characters", cycle(cyrillic.left(20) + "a1 " + greek.left(20) + ".", 200), 8},
        {"a repeated character between others", cycle(QString::fromUtf8("жжжaжЖ ") + greek, 120), 8},
        {"200 Russian characters",
         QString::fromUtf8("Привет, как дела у тебя сегодня? "
                           "Съешь же ещё этих мягких французских булок, да выпей чаю. "
                           "В чащах юга жил бы цитрус? Да, но фальшивый экземпляр! "
                           "Широкая электрификация южных губерний даст мощный толчок."),
         all},
        {"mixed Cyrillic and Greek", cyrillic.left(33) + greek.left(16), all},
        {"Greek",
         QString::fromUtf8("αβγδεζηθικλμνξοπρστ. Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. "
                           "Γαζέες καὶ μυρτιὲς δὲν θὰ βρῶ πιὰ στὸ χρυσαφὶ ξέφωτο. "
                           "Τάχιστη αλώπηξ βαφής ψημένη γη, δρασκελίζει υπέρ νωθρού κυνός."),
         all},
        {"Japanese",
         QString::fromUtf8("いろはにほへと ちりぬるを わかよたれそ つねならむ うゐのおくやま けふこえて "
                           "あさきゆめみし ゑひもせす。吾輩は猫である。名前はまだ無い。どこで生れたかとんと"
                           "見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶"
                           "している。吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生"
                           "という人間中で一番獰悪な種族であったそうだ。"),
         all},
        {"Arabic",
         QString::fromUtf8("نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر ومغلف بجلد أزرق. "
                           "صِف خَلقَ خَودِ كَمِثلِ الشَمسِ إِذ بَزَغَت يَحظى الضَجيعُ بِها نَجلاءَ مِعطارِ. "
                           "١٢٣ ؟ ،"),
         all},
        {"emoji with modifiers",
         QString::fromUtf8(
             "👍🏽 👋🏿 👩🏻‍💻 👨‍👩‍👧‍👦 🇲🇾 ❤️ 🧑🏾‍🚀 ✌🏼 "
             "done"),
         all},
        {"more distinct characters than the borrowed keys hold", distinct, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = c.text.left(InputEvent::maxTextChars);
        ScreenInput::Options o;
        o.display = x.name();
        o.spareKeys = c.spareKeys;
        // Stretches, not lateness, are this test's matter: a short quiet
        // time keeps rows of many stretches short.
        o.quietMs = 2000;
        ScreenInput input(o);
        ASSERT_TRUE(input.display());
        const QSet<uint> outside = outsideTheKeymap(x.name(), text);
        ASSERT_FALSE(outside.isEmpty());
        const int capacity = input.borrowedCapacity();
        ASSERT_GT(capacity, 0);
        const int most = stretches(text, outside, capacity);
        // Twice: the second time starts with the keys the first one left bound.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first time" : "second time");
            const int before = input.keymapChanges();
            client.clear();
            input.handle(decoded(QJsonObject{{"t", "text"}, {"s", text}}));
            const std::u32string expected = text.toStdU32String();
            EXPECT_EQ(client.waitForText(expected.size(), 60000), expected);
            // One change of the map serves a whole stretch, and a text whose
            // characters all fit stays bound for the next message.
            const int changes = input.keymapChanges() - before;
            if (outside.size() <= capacity)
                EXPECT_EQ(changes, round == 0 ? 1 : 0);
            else
                EXPECT_TRUE(changes >= 1 && changes <= most) << changes << " changes for " << most << " stretches";
        }
    }
}

namespace {
// Every character above Latin-1 that libxkbcommon gives an old-style keysym
// (one of the X protocol's tables, not 0x01000000 + its code point).
QString legacyKeysymCharacters() {
    QString out;
    for (char32_t c = 0x100; c < 0x110000; ++c) {
        if (c >= 0xd800 && c < 0xe000) continue;
        const quint32 sym = KeyPlan::keysymFor(c);
        if (sym && sym < 0x01000000) out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// A real program that takes keys (xterm, a GTK entry; typed_text.py's
// "tty" and "gtk") on its own HOME, and
// what it got so far, as helpers/typed_text.py writes it down.
class TypingClient {
public:
    TypingClient(const QString& display, const QString& kind) {
        const QString script = QStringLiteral(VORLA_SOURCE_DIR "/tests/remote/helpers/typed_text.py");
        m_out = m_dir.path() + QStringLiteral("/typed");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // GTK's own key handling, not an input method of the machine's.
        env.insert(QStringLiteral("GTK_IM_MODULE"), QStringLiteral("gtk-im-context-simple"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("XMODIFIERS"));
        m_proc.setProcessEnvironment(env);
        m_proc.setStandardOutputFile(QProcess::nullDevice());
        endsWithTest(m_proc);
        if (kind == QLatin1String("tty"))
            m_proc.start(QStringLiteral("xterm"),
                         {QStringLiteral("-u8"), QStringLiteral("-e"), QStringLiteral("/usr/bin/python3"), script,
                          QStringLiteral("tty"), m_out});
        else
            m_proc.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("gtk"), m_out});
    }
    ~TypingClient() { endProcess(m_proc); }
    // Waits until the program can take keys and gives its window the focus.
    bool ready(const QString& display) {
        QFile ready(m_out + QStringLiteral(".ready"));
        if (!waitUntil([&] { return ready.exists() || m_proc.state() == QProcess::NotRunning; }, 60000)) return false;
        if (!ready.open(QIODevice::ReadOnly)) return false;
        const Window w = Window(ready.readAll().toULong());
        Display* d = XOpenDisplay(display.toLocal8Bit().constData());
        if (!d || !w) return false;
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, 0);
        XCloseDisplay(d);
        return true;
    }
    QString text() const {
        QFile f(m_out);
        if (!f.open(QIODevice::ReadOnly)) return {};
        // A terminal's Return is a carriage return.
        return QString::fromUtf8(f.readAll()).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }

private:
    QTemporaryDir m_dir;
    QString m_out;
    QProcess m_proc;
};

// The characters of `sent` that `got` lacks, and those it has that were not sent.
std::string difference(const QString& sent, const QString& got) {
    const QList<uint> s = sent.toUcs4(), g = got.toUcs4();
    const QSet<uint> sentSet(s.begin(), s.end()), gotSet(g.begin(), g.end());
    QString lost, extra;
    for (uint c : s)
        if (!gotSet.contains(c)) lost += QStringLiteral(" U+%1").arg(c, 4, 16, QLatin1Char('0'));
    for (uint c : g)
        if (!sentSet.contains(c)) extra += QStringLiteral(" U+%1").arg(c, 4, 16, QLatin1Char('0'));
    return QStringLiteral("lost:%1; came though not sent:%2").arg(lost, extra).toStdString();
}
}  // namespace

// Characters the keyboard map lacks are typed on borrowed keys. Real
// programs decode a keysym with their toolkit's own table, and for the
// X protocol's old-style keysyms those tables differ from libxkbcommon's and
// from each other (ㅋ, 「, box drawing, ‰, a Greek tonos that GTK takes for
// a dead key): every such character arrives exactly in xterm and in GTK.
TEST(ScreenInputText, CharactersWithOldStyleKeysymsArriveExactlyInRealPrograms) {
    const QString all = legacyKeysymCharacters();
    ASSERT_EQ(all.toUcs4().size(), 748);
    struct Row {
        const char* name;
        const char* kind;  // typed_text.py's
        const char* program;
    } rows[] = {{"xterm", "tty", "xterm"}, {"a GTK entry", "gtk", "/usr/bin/python3"}};
    for (const Row& row : rows)
        if (QStandardPaths::findExecutable(QString::fromLatin1(row.program)).isEmpty())
            GTEST_SKIP() << row.program << " is not installed (scripts/deps.sh installs it)";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XvfbServer x;
        ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
        TypingClient client(x.name(), QString::fromLatin1(row.kind));
        ASSERT_TRUE(client.ready(x.name())) << row.name << " did not start";
        ScreenInput::Options o;
        o.display = x.name();
        // A real program reads its keys promptly here; a short quiet time
        // keeps the rotation of borrowed keys over 748 characters short.
        o.quietMs = 3000;
        ScreenInput input(o);
        ASSERT_TRUE(input.display());
        // In messages as the phone sends them, then a Return that a dead key would swallow.
        QString sent;
        const QList<uint> points = all.toUcs4();
        for (qsizetype i = 0; i < points.size(); i += InputEvent::maxTextChars) {
            QString part;
            for (uint c : points.mid(i, InputEvent::maxTextChars))
                part += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
            input.handle(decoded(QJsonObject{{"t", "text"}, {"s", part}}));
            sent += part;
        }
        input.handle(decoded(R"({"t":"key","k":"return"})"));
        sent += QLatin1Char('\n');
        waitUntil([&] { return client.text().endsWith(QLatin1Char('\n')); }, 60000);
        const QString got = client.text();
        EXPECT_TRUE(got == sent) << difference(sent, got);
    }
}

// A busy program reads its keys seconds after they reached the server, and
// decodes each with the keyboard map as it stands when it reads it: a
// borrowed key bound to another character, or emptied, meanwhile would give
// it that character, or nothing.
TEST(ScreenInputText, AClientThatReadsSecondsLateGetsTheCharactersSent) {
    const QString russian = QString::fromUtf8(
        "Привет, как дела у тебя сегодня? Съешь же ещё этих мягких французских булок, да выпей чаю. "
        "В чащах юга жил бы цитрус? Да, но фальшивый экземпляр! Широкая электрификация южных губерний даст "
        "мощный толчок.");
    QString distinct;
    for (char32_t c = 0x4e00; distinct.size() < InputEvent::maxTextChars; c += 7) distinct += QChar(char16_t(c));
    struct Case {
        const char* name;
        QStringList texts;
    };
    const Case cases[] = {
        {"200 Russian characters, then a mixed line",
         {russian.left(InputEvent::maxTextChars), QString::fromUtf8("Mixed: Жук, ёж и 42 Ωμέγα!")}},
        {"more distinct characters than the borrowed keys hold", {distinct}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer x;
        ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
        XRecorder client(x.name(), false, 5000);
        ASSERT_TRUE(client.ok());
        ScreenInput input(x.name());
        ASSERT_TRUE(input.display());
        if (c.texts.size() == 1) { ASSERT_GT(outsideTheKeymap(x.name(), distinct).size(), input.borrowedCapacity()); }
        std::u32string expected;
        for (const QString& text : c.texts) {
            input.handle(decoded(QJsonObject{{"t", "text"}, {"s", text}}));
            expected += text.toStdU32String();
        }
        // The event loop runs meanwhile: the keys would be given back on it.
        EXPECT_TRUE(waitUntil([&] { return client.text().size() >= expected.size(); }, 90000));
        client.settle();
        EXPECT_EQ(client.text(), expected);
    }
}

TEST(ScreenInputText, BorrowedKeysAreGivenBackOnceTypingIsOver) {
    XvfbServer x;
    ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
    XRecorder client(x.name());
    ASSERT_TRUE(client.ok());
    ScreenInput::Options o;
    o.display = x.name();
    o.quietMs = 300;
    ScreenInput input(o);
    const QString text = QString::fromUtf8("Жук ест мёд");
    const qsizetype missing = outsideTheKeymap(x.name(), text).size();
    ASSERT_EQ(missing, 9);
    input.handle(decoded(QJsonObject{{"t", "text"}, {"s", text}}));
    EXPECT_EQ(client.waitForText(size_t(text.size())), text.toStdU32String());
    EXPECT_TRUE(outsideTheKeymap(x.name(), text).isEmpty()) << "the characters stay on borrowed keys for a while";
    EXPECT_TRUE(waitUntil([&] { return outsideTheKeymap(x.name(), text).size() == missing; }, 15000))
        << "the borrowed keys are empty again";
    EXPECT_EQ(input.keymapChanges(), 2) << "one change to bind them, one to give them back";
}

TEST(ScreenInputText, CapsLockGivesTheCaseAskedForOnBorrowedKeys) {
    XvfbServer x;
    ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
    XClient locker(x.name());
    XRecorder client(x.name());
    ASSERT_TRUE(client.ok());
    ScreenInput input(x.name());
    const QString text = QString::fromUtf8("Жук жужжит, Ωμέγα.");
    for (bool caps : {false, true}) {
        SCOPED_TRACE(caps ? "caps lock on" : "caps lock off");
        locker.setCapsLock(caps);
        client.clear();
        input.handle(decoded(QJsonObject{{"t", "text"}, {"s", text}}));
        EXPECT_EQ(client.waitForText(size_t(text.toUcs4().size())), text.toStdU32String());
    }
    locker.setCapsLock(false);
}

TEST_F(ScreenInputTest, NamedKeysAndShortcutsCarryTheirModifiers) {
    input->handle(decoded(R"({"t":"key","k":"pageDown","m":["shift"]})"));
    input->handle(decoded(R"({"t":"key","k":"F5"})"));
    input->handle(decoded(R"({"t":"text","s":"v","m":["cmd"]})"));
    input->handle(decoded(R"({"t":"key","k":"delete"})"));
    client->read(300);
    ASSERT_EQ(client->keys.size(), 3u) << "F5 is not a named key";
    EXPECT_EQ(client->keys[0], KeySym(XK_Next));
    EXPECT_TRUE(client->states[0] & ShiftMask);
    EXPECT_EQ(client->keys[1], KeySym(XK_v)) << "cmd-v is a shortcut on the v key";
    EXPECT_TRUE(client->states[1] & ControlMask) << "cmd is Control here";
    EXPECT_EQ(client->keys[2], KeySym(XK_BackSpace));
    unsigned mask = 0;
    client->pointer(&mask);
    EXPECT_FALSE(mask & (ShiftMask | ControlMask)) << "modifiers are let go after the tap";
}

TEST_F(ScreenInputTest, ScrollSignsPickTheWheelButtonsAndCarryTheRemainder) {
    struct Case {
        const char* event;
        std::vector<int> buttons;
    } cases[] = {
        // 0.5 of 1080 = 540 pixels: 13 notches of 40, 20 pixels carried.
        {R"({"t":"scroll","dy":0.5})", std::vector<int>(13, 4)},
        {R"({"t":"scroll","dy":0.0186})", {4}},  // 20 carried + 20 = one more notch
        {R"({"t":"scroll","dy":-0.04})", {5}},
        {R"({"t":"scroll","dx":0.021})", {6}},
        {R"({"t":"scroll","dx":-0.042})", {7, 7}},
    };
    for (const Case& c : cases) {
        client->clear();
        input->handle(decoded(c.event));
        client->read(150);
        EXPECT_EQ(client->buttons, c.buttons) << c.event;
    }
}

TEST_F(ScreenInputTest, ClickCountsNeverExceedN) {
    struct Case {
        std::vector<const char*> events;
        std::vector<int> presses;
    } cases[] = {
        {{R"({"t":"down","n":2})", R"({"t":"up","n":2})"}, {1, 1}},
        {{R"({"t":"down"})", R"({"t":"up"})", R"({"t":"down","n":2})", R"({"t":"up","n":2})"}, {1, 1}},
        {{R"({"t":"down","n":7,"b":"r"})", R"({"t":"up","n":7,"b":"r"})"}, {3, 3, 3}},
        {{R"({"t":"down","n":0})", R"({"t":"up","n":0})"}, {1}},
    };
    for (const Case& c : cases) {
        client->read(ScreenInput::doubleClickMs + 100);  // a fresh sequence
        client->clear();
        for (const char* e : c.events) input->handle(decoded(e));
        client->read(150);
        EXPECT_EQ(client->buttons, c.presses) << c.events.front();
    }
}

TEST_F(ScreenInputTest, HeldButtonsAreReleasedForADroppedViewer) {
    input->handle(decoded(R"({"t":"down","x":0.1,"y":0.1})"));
    unsigned mask = 0;
    client->pointer(&mask);
    ASSERT_TRUE(mask & Button1Mask);
    input->releaseAll();
    client->pointer(&mask);
    EXPECT_FALSE(mask & Button1Mask);
}

TEST_F(ScreenInputTest, ALockedScreenTakesNoInput) {
    input->handle(decoded(R"({"t":"move","x":0.1,"y":0.1})"));
    bool locked = true;
    input->setLocked([&] { return locked; });
    input->handle(decoded(R"({"t":"move","x":0.9,"y":0.9})"));
    input->handle(decoded(R"({"t":"text","s":"secret"})"));
    client->read(150);
    EXPECT_EQ(client->pointer(), QPoint(192, 108));
    EXPECT_TRUE(client->keys.empty());
    locked = false;
    input->handle(decoded(R"({"t":"move","x":0.9,"y":0.9})"));
    EXPECT_EQ(client->pointer(), QPoint(1728, 972));
}

namespace {
// The window the window manager calls active (_NET_ACTIVE_WINDOW); 0 for none.
Window activeWindow(Display* d) {
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", 0);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, 0, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32)
        w = Window(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return w;
}
}  // namespace

// The phone's Alt+Tab goes to the window manager's binding as a keyboard's
// does: every press moves to the other window, and the switcher never stays
// open waiting for an Alt that was let go before the manager took the keyboard.
TEST(ScreenInputKeys, AltTabFromThePhoneSwitchesWindowsOnEveryPress) {
    XvfbServer x;
    ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
    WindowManager wm(x.name());
    if (!wm.running()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
    XRecorder first(x.name(), true);
    ASSERT_TRUE(first.ok());
    XRecorder second(x.name(), true);
    ASSERT_TRUE(second.ok());
    Display* d = XOpenDisplay(x.name().toLocal8Bit().constData());
    ASSERT_TRUE(d);
    ASSERT_TRUE(waitUntil([&] { return activeWindow(d) != 0; }, 30000)) << "openbox names no active window";
    ScreenInput input(x.name());
    for (int press = 1; press <= 4; ++press) {
        SCOPED_TRACE(press);
        const Window before = activeWindow(d);
        input.handle(decoded(R"({"t":"key","k":"tab","m":["alt"]})"));
        EXPECT_TRUE(waitUntil([&] { return activeWindow(d) != before && activeWindow(d) != 0; }, 15000))
            << "the active window stayed 0x" << std::hex << before;
    }
    XCloseDisplay(d);
}

// What the server shows under the pointer, for a test that found no click:
// the pointer, the buttons held, the window under it and the focus.
static std::string pointerScene(const QString& display) {
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d) return "the display cannot be opened";
    Window root = 0, child = 0, focus = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0, revert = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    XGetInputFocus(d, &focus, &revert);
    char* name = nullptr;
    XFetchName(d, child, &name);
    const std::string out = QStringLiteral("pointer at %1,%2, buttons 0x%3, under it window 0x%4 (%5), focus 0x%6")
                                .arg(rx)
                                .arg(ry)
                                .arg(mask, 0, 16)
                                .arg(child, 0, 16)
                                .arg(name ? QString::fromLocal8Bit(name) : QStringLiteral("no name"))
                                .arg(focus, 0, 16)
                                .toStdString();
    if (name) XFree(name);
    XCloseDisplay(d);
    return out;
}

TEST(ScreenInputClicks, MultipleClicksReachAWindowUnderAWindowManager) {
    XvfbServer x;
    ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
    WindowManager wm(x.name());
    if (!wm.running()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
    // Framed, shown and focused by the window manager, then placed under the point the phone clicks.
    XRecorder client(x.name(), true);
    ASSERT_TRUE(client.ok()) << "the window manager never showed and focused the window: " << pointerScene(x.name());
    ASSERT_TRUE(client.waitUnder(QPoint(960, 540)))
        << pointerScene(x.name()) << "; " << client.chainAt(QPoint(960, 540));
    ScreenInput input(x.name());
    // A plain click reaches it, once.
    input.handle(decoded(R"({"t":"down","x":0.5,"y":0.5})"));
    input.handle(decoded(R"({"t":"up","x":0.5,"y":0.5})"));
    ASSERT_EQ(client.waitForPresses(1).size(), 1u)
        << "the window manager did not pass a plain click to the window: " << pointerScene(x.name());
    // xterm counts clicks within 250 ms of each other, the shortest time in common use.
    constexpr unsigned long multiClickMs = 250;
    struct Case {
        const char* name;
        std::vector<const char*> events;
        size_t presses;
    } cases[] = {
        {"a lone double click", {R"({"t":"down","n":2,"x":0.5,"y":0.5})", R"({"t":"up","n":2,"x":0.5,"y":0.5})"}, 2},
        {"a lone triple click", {R"({"t":"down","n":3,"x":0.5,"y":0.5})", R"({"t":"up","n":3,"x":0.5,"y":0.5})"}, 3},
        {"a click, then its double click",
         {R"({"t":"down","x":0.5,"y":0.5})", R"({"t":"up","x":0.5,"y":0.5})", R"({"t":"down","n":2,"x":0.5,"y":0.5})",
          R"({"t":"up","n":2,"x":0.5,"y":0.5})"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QThread::msleep(ScreenInput::doubleClickMs + 100);  // a fresh sequence
        client.clear();
        for (const char* e : c.events) input.handle(decoded(e));
        const std::vector<XRecorder::Press> presses = client.waitForPresses(c.presses);
        ASSERT_EQ(presses.size(), c.presses);
        for (size_t i = 1; i < presses.size(); ++i) {
            EXPECT_EQ(presses[i].button, 1);
            EXPECT_LE(presses[i].time - presses[i - 1].time, multiClickMs) << "press " << i;
        }
    }
}
