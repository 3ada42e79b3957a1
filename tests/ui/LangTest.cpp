#include "TestUtil.h"

#include "platform/Defaults.h"
#include "platform/wayland/PortalSession.h"
#include "ui/Lang.h"
#include "ui/Localized.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Every test starts and ends in English with an empty settings file, so the
// other interface tests of this executable see the default language.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        Lang::shared().setCode(QStringLiteral("en"));
        resetDefaults();
    }
    static void malay() { Lang::shared().setCode(QStringLiteral("ms")); }
};

QString tr(const char* english) { return Lang::translate(QString::fromUtf8(english)); }

// The text of every string literal of the C++ files under `root` (except
// `skip`), one literal a line, escapes resolved. Comments are left out: a word
// in a comment shows nothing to the user.
QString sourceLiterals(const QString& root, const QString& skip) {
    QString out;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName() == skip) continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = f.readAll();
        QByteArray literal;
        const qsizetype n = text.size();
        auto word = [&](qsizetype at) { return at >= 0 && (std::isalnum(uchar(text[at])) || text[at] == '_'); };
        for (qsizetype i = 0; i < n; ++i) {
            const char c = text[i];
            if (c == '/' && i + 1 < n && text[i + 1] == '/') {
                while (i < n && text[i] != '\n') ++i;
            } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
                i = text.indexOf("*/", i + 2);
                if (i < 0) break;
                ++i;
            } else if (c == '\'' && !word(i - 1)) {
                // A character literal ('"' must not open a string); a quote
                // after a digit separates digits (1'000).
                for (++i; i < n && text[i] != '\''; ++i)
                    if (text[i] == '\\') ++i;
            } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' && !word(i - 1)) {
                const qsizetype open = text.indexOf('(', i);
                if (open < 0) break;
                const QByteArray close = ")" + text.mid(i + 2, open - i - 2) + '"';
                const qsizetype end = text.indexOf(close, open);
                if (end < 0) break;
                out += QString::fromUtf8(text.mid(open + 1, end - open - 1)) + u'\n';
                i = end + close.size() - 1;
            } else if (c == '"') {
                literal.clear();
                QString decoded;
                for (++i; i < n && text[i] != '"'; ++i) {
                    if (text[i] != '\\' || i + 1 >= n) {
                        literal += text[i];
                        continue;
                    }
                    const char e = text[++i];
                    if (e == 'u' && i + 4 < n) {
                        decoded += QString::fromUtf8(literal);
                        literal.clear();
                        decoded += QChar(char16_t(text.mid(i + 1, 4).toUShort(nullptr, 16)));
                        i += 4;
                    } else {
                        literal += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    }
                }
                out += decoded + QString::fromUtf8(literal);
                // "a" "b" is one literal to the compiler.
                qsizetype next = i + 1;
                while (next < n && std::isspace(uchar(text[next]))) ++next;
                if (next >= n || text[next] != '"') out += u'\n';
            }
        }
    }
    return out;
}

// --- the table itself ---

// Every row has Malay, and a template's placeholders run {1}, {2}… from the left.
TEST_F(LangTest, TableTemplatesNumberedLeftToRight) {
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\d+)\\}"));
    for (const auto& row : Lang::pairs()) {
        const QString en = QString::fromUtf8(row.en), ms = QString::fromUtf8(row.ms);
        EXPECT_FALSE(ms.isEmpty()) << row.en;
        if (!en.contains(u'{')) continue;
        int expected = 1;
        for (auto it = placeholder.globalMatch(en); it.hasNext(); ++expected)
            EXPECT_EQ(it.next().captured(1).toInt(), expected) << row.en;
        // The Malay side may drop a placeholder (a plural ending) but never invent one.
        for (auto it = placeholder.globalMatch(ms); it.hasNext();)
            EXPECT_LT(it.next().captured(1).toInt(), expected) << row.ms;
    }
}

// A row no source can show is dead weight that hides the live ones. Each word
// of a row (placeholders aside) must stand as a word in some string literal of
// src/ other than the table's own; case is free ("LIVE" is "Live" in
// capitals), and a text the code builds from pieces ("Zero KB" + "/s") counts.
TEST_F(LangTest, EveryRowsWordsAreInSomeSource) {
    const QString source =
        sourceLiterals(QStringLiteral(VORLA_SOURCE_DIR "/src"), QStringLiteral("LangTable.cpp")).toLower();
    ASSERT_GT(source.size(), 10000) << "the sources' literals were not found under " VORLA_SOURCE_DIR "/src";
    static const QRegularExpression placeholder(QStringLiteral("\\{\\d+\\}"));
    static const QRegularExpression word(QStringLiteral("\\p{L}+"));
    QSet<QString> words;
    for (auto it = word.globalMatch(source); it.hasNext();) words.insert(it.next().captured());
    QStringList unused;
    for (const auto& row : Lang::pairs()) {
        const QString en = QString::fromUtf8(row.en);
        for (auto it = word.globalMatch(QString(en).replace(placeholder, QStringLiteral(" "))); it.hasNext();) {
            if (!words.contains(it.next().captured().toLower())) {
                unused << en;
                break;
            }
        }
    }
    EXPECT_TRUE(unused.isEmpty()) << "rows no source uses:\n  " << unused.join(QStringLiteral("\n  ")).toStdString();
}

TEST_F(LangTest, SettingsAndPowerMessagesHaveMalay) {
    malay();
    for (const char* en :
         {"Login item: ", "Pages", "Could not keep your computer awake: the system refused the sleep locks."})
        EXPECT_NE(tr(en), QString::fromUtf8(en)) << en;
}

// Every problem the portal session can end with reads in Malay, as the
// session words it.
TEST_F(LangTest, WaylandScreenSharingProblemsHaveMalay) {
    using Outcome = PortalSession::Outcome;
    struct Row {
        Outcome outcome;
        const char* detail;
    };
    const Row rows[] = {
        {Outcome::cancelled, ""},
        {Outcome::failed, "the desktop could not start screen sharing (Start failed)."},
        {Outcome::noPortal, ""},
        {Outcome::closed, ""},
        {Outcome::failed, "the desktop shared no screen."},
        {Outcome::failed, "the screen's stream cannot be opened."},
        {Outcome::failed, "the session was already started."},
    };
    malay();
    for (const Row& row : rows) {
        PortalSession::Result r;
        r.outcome = row.outcome;
        r.detail = QString::fromUtf8(row.detail);
        const QString en = r.problemText();
        SCOPED_TRACE(en.toStdString());
        ASSERT_FALSE(en.isEmpty());
        const QString ms = Lang::translate(en);
        EXPECT_NE(ms, en);
        if (!r.detail.isEmpty()) { EXPECT_FALSE(ms.contains(r.detail)) << "the detail stayed English"; }
    }
    EXPECT_NE(Lang::translate(PortalSession::inputUnavailableText()), PortalSession::inputUnavailableText());
}

// Every template, filled as the code fills it for one thing and for several,
// is recognised and gives its own Malay template filled alike. A placeholder
// glued to the word before it ("item{3}", "process{2}") is that word's plural
// ending: nothing for one, "s" or "es" for several.
TEST_F(LangTest, EveryTemplateIsTranslatedForOneAndForSeveral) {
    malay();
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\d+)\\}"));
    for (const auto& row : Lang::pairs()) {
        const QString en = QString::fromUtf8(row.en);
        if (!en.contains(u'{')) continue;
        for (const int count : {1, 2}) {
            QString english = en, expected = QString::fromUtf8(row.ms);
            for (auto it = placeholder.globalMatch(en); it.hasNext();) {
                const auto m = it.next();
                const qsizetype at = m.capturedStart();
                const bool ending = at > 0 && en[at - 1].isLetter();
                QString value = QString::number(count == 1 ? 1 : count + m.captured(1).toInt());
                if (ending)
                    value = count == 1 ? QString() : en[at - 1] == u's' ? QStringLiteral("es") : QStringLiteral("s");
                english.replace(m.captured(0), value);
                expected.replace(m.captured(0), value);
            }
            SCOPED_TRACE(english.toStdString());
            EXPECT_EQ(Lang::translate(english).toStdString(), expected.toStdString());
        }
    }
}

// The rows that begin with the separator are appended to a value by the
// code ("80%" + " · charging"); the whole text is what gets translated.
TEST_F(LangTest, FragmentsAfterTheSeparatorAreTranslatedWithIt) {
    malay();
    const QString sep = QStringLiteral(" · ");
    int fragments = 0;
    for (const auto& row : Lang::pairs()) {
        const QString en = QString::fromUtf8(row.en);
        if (!en.startsWith(sep) || en.contains(u'{')) continue;
        ++fragments;
        for (const char* value : {"80%", "No time limit", "1.2 GB · 3.4 W"}) {
            const QString text = QString::fromUtf8(value) + en;
            SCOPED_TRACE(text.toStdString());
            const QString expected = Lang::translate(QString::fromUtf8(value)) + QString::fromUtf8(row.ms);
            EXPECT_EQ(Lang::translate(text).toStdString(), expected.toStdString());
        }
    }
    EXPECT_GT(fragments, 0);
}

// Vorla runs on Linux: no text, English or Malay, names a Mac, its file
// manager, its dock, its menu bar, its kind of memory, its lid-closed mode or
// the password it asks for to change the power settings.
TEST_F(LangTest, NoTextNamesAnotherPlatformsThings) {
    static const QRegularExpression other(
        QStringLiteral("\\bMac\\b|\\bApplications\\b|(?i:finder|drag it to applications|\\bdock\\b|unified "
                       "memory|menu ?bar|clamshell|administrator password|kata laluan pentadbir)"));
    for (const auto& row : Lang::pairs())
        for (const char* text : {row.en, row.ms}) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(other.match(QString::fromUtf8(text)).hasMatch());
        }
}

// The texts that say what is true here, as the views, alerts and the updater
// give them, each with a Malay row of its own.
TEST_F(LangTest, TextsAboutThisComputerHaveMalay) {
    malay();
    static const char* const texts[] = {
        "Nothing heavy is running. Your computer is already light.",
        "Your computer will not sleep when the lid is closed until you turn this off.",
        "Keeping your computer awake",
        "Serve a live dashboard from this computer so you can watch CPU, GPU, RAM, disk, battery and network from "
        "your phone or another computer on the same network.",
        "Show icon in taskbar",
        "Could not keep your computer awake: the system refused the sleep locks.",
        "A beautiful, native system monitor for your computer.",
        "Saver mode is on: animations and glow are off and measurements are less frequent to save battery and keep "
        "the computer cool.",
        "Automatic switches to saver mode in Low Power Mode or when the computer gets hot. Vorla only measures what "
        "is on screen, and stops when nothing is visible.",
        "Keep awake finished - your computer can sleep again.",
        "Your computer follows the normal sleep schedule. Turn on to keep it awake for a chosen time.",
        "Lid-closed mode is active. The computer won't sleep when you close the lid.",
        "Closing the lid on a running computer can trap heat. Keep it ventilated and out of a bag. Quitting Vorla "
        "releases keep awake.",
        "What's keeping your computer awake",
        "Change when your computer sleeps on its own. A new sleep time is set by the login manager, which asks an "
        "administrator to approve it.",
        "Change when your computer sleeps on its own. These are the desktop's own power settings: applying them asks "
        "for no password.",
        "Closing the lid does not put the computer to sleep, even on battery. Turns on when keep awake starts and "
        "reverts when it ends.",
        "No permission to replace the app here. The new version was opened in your file manager - install it with "
        "scripts/install.sh or move it to ~/.local/opt.",
        "See this computer's screen on your iPhone and use it with touch and the keyboard, like a remote desktop. It "
        "works on the same Wi-Fi, is encrypted with the pairing code, and shows a red badge on this screen while a "
        "phone is connected.",
        "Computer is going to sleep",
        "Computer is awake",
        "Computer running hot",
        "Pair the Vorla Remote app on your iPhone to control this computer: sleep, lock, volume, keep awake and "
        "heavy apps. Anyone on your network can still watch, but only a phone that scanned this code can control.",
        "Vorla Remote can reach this computer on any network, mobile data included, through a relay you run. The "
        "computer connects out to the relay, so nothing is opened on your router. Everything is encrypted with the "
        "pairing code, so the relay cannot read it. The computer must be awake and online.",
        "To wake this computer from your phone, turn on Wake-on-LAN for its network adapter in the firmware setup and "
        "the network settings. It works on the same network, best over a wired connection.",
        "Auto follows the desktop's own light or dark setting.",
    };
    for (const char* en : texts) {
        SCOPED_TRACE(en);
        const auto rows = Lang::pairs();
        EXPECT_TRUE(
            std::any_of(rows.begin(), rows.end(), [&](const Lang::Row& r) { return std::strcmp(r.en, en) == 0; }));
        EXPECT_NE(tr(en), QString::fromUtf8(en));
    }
    EXPECT_EQ(tr("16 GB memory").toStdString(), "16 GB memori");
}

// A short form made for a narrow place says the same thing as the long one:
// in Malay both are one word, so a popup and its page name a part alike.
TEST_F(LangTest, ShortFormsUseTheLongFormsMalayWord) {
    malay();
    const struct {
        const char* full;
        const char* shortForm;
    } pairs[] = {{"Compressed", "Compr."}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.full);
        EXPECT_NE(tr(p.full), QString::fromUtf8(p.full)) << "has a Malay row";
        EXPECT_EQ(tr(p.full), tr(p.shortForm));
    }
}

// --- translation ---

struct Case {
    const char* english;
    const char* malay;
};
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.english << '"'; }

class TranslateTest : public LangTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TranslateTest, GivesTheMalayText) {
    malay();
    EXPECT_EQ(tr(GetParam().english), QString::fromUtf8(GetParam().malay)) << GetParam().english;
    // A second ask is answered from the cache with the same text.
    EXPECT_EQ(tr(GetParam().english), QString::fromUtf8(GetParam().malay)) << GetParam().english;
}

INSTANTIATE_TEST_SUITE_P(Exact, TranslateTest,
                         ::testing::Values(Case{"Memory", "Memori"}, Case{"Off", "Matikan"}, Case{"Cancel", "Batal"},
                                           Case{"Sensors", "Sensor"}, Case{"Overview", "Ringkasan"},
                                           Case{"Settings", "Settings"}, Case{"Auto", "Auto"},
                                           Case{" · paused", " · paused"}, Case{" free", " kosong"},
                                           Case{"Start at login", "Mula semasa log masuk"},
                                           // "Tidak" alone is a bare "no"; "Putuskan" alone reads as "decide".
                                           Case{"Never", "Tidak pernah"}, Case{"Disconnect", "Putuskan sambungan"},
                                           // Not rows: other casing and unknown names come back unchanged.
                                           Case{"memory", "memory"}, Case{"Xcode Helper", "Xcode Helper"},
                                           Case{"", ""}));

INSTANTIATE_TEST_SUITE_P(UpperCase, TranslateTest,
                         ::testing::Values(Case{"OFF", "MATI"}, Case{"TOP PROCESSES", "PROSES TERATAS"},
                                           Case{"LIVE", "LANGSUNG"}, Case{"Live", "Langsung"},
                                           Case{"MEMORY PRESSURE", "TEKANAN MEMORI"},
                                           Case{"WHAT'S NEW", "APA YANG BARU"}, Case{"SETTINGS", "SETTINGS"}));

INSTANTIATE_TEST_SUITE_P(NoLetters, TranslateTest,
                         ::testing::Values(Case{"42%", "42%"}, Case{"12.5 GB", "12.5 GB"},
                                           Case{"(12) / 34 · 5", "(12) / 34 · 5"}, Case{"∞", "∞"}, Case{"—", "—"},
                                           Case{"🔥 42", "🔥 42"}));

INSTANTIATE_TEST_SUITE_P(
    Templates, TranslateTest,
    ::testing::Values(Case{"Show CPU in the panel", "Tunjuk CPU dalam panel"},
                      // Captures are translated too.
                      Case{"Open Sensors in Vorla", "Buka Sensor dalam Vorla"},
                      Case{"Until 3 hours, 20 min", "Sehingga 3 jam, 20 min"}, Case{"12 sec", "12 saat"},
                      Case{"1 sec", "1 saat"}, Case{"5 min", "5 min"},
                      // The plural ending captured by a placeholder has no place in Malay.
                      Case{"Pause 3 items?", "Pause 3 item?"}, Case{"Done: 3 items paused.", "Siap: 3 item paused."},
                      Case{"4 processes", "4 proses"},
                      // The specific template is tried before the general one.
                      Case{"Fans 1200 RPM", "Kipas 1200 RPM"}, Case{"1200 to 5800 RPM", "1200 hingga 5800 RPM"},
                      Case{"1840 RPM", "1840 RPM"}, Case{"8 GPU cores", "8 teras GPU"}, Case{"10 cores", "10 teras"},
                      Case{"free · 12 GB used", "kosong · 12 GB digunakan"}, Case{"12 GB used", "12 GB digunakan"},
                      Case{"3 hours, 20 min", "3 jam, 20 min"}, Case{"2 days, 4 hours", "2 hari, 4 jam"},
                      Case{"Pause all (4)", "Pause semua (4)"}, Case{"Quit all (2)", "Keluar semua (2)"},
                      Case{"Hibernate all", "Hibernate semua"}, Case{"Apple M2 · 8 cores", "Apple M2 · 8 teras"},
                      Case{" · 8 cores", " · 8 teras"}, Case{"Version 1.4.2 (build 57)", "Versi 1.4.2 (binaan 57)"},
                      Case{"Version 2.0 is available", "Versi 2.0 tersedia"},
                      Case{"Download & install (12 MB)", "Download dan pasang (12 MB)"},
                      Case{"Stopped: battery reached 20%.", "Dihentikan: battery mencapai 20%."},
                      Case{"Simulators 2", "Simulator 2"}, Case{"Fan 1", "Kipas 1"},
                      // A line break inside a placeholder's part still matches.
                      Case{"Selected: two\nlines", "Dipilih: two\nlines"}));

INSTANTIATE_TEST_SUITE_P(
    Separator, TranslateTest,
    ::testing::Values(Case{"Memory · Swap", "Memori · Swap"}, Case{"Hello · Memory", "Hello · Memori"},
                      Case{"Charging · Cool · Health", "Mengecas · Sejuk · Kesihatan"},
                      // A filled template that equals the text, without " · ", comes back as it is.
                      Case{"Waking Xcode…", "Waking Xcode…"}, Case{"Waking Xcode… · Memory", "Waking Xcode… · Memori"},
                      // "Vorla {1}" fills to the text itself; with " · " inside, the
                      // parts are translated one by one instead.
                      Case{"Vorla · Open Vorla", "Vorla · Buka Vorla"}));

// Our own texts on the pages and popups, as the models and formatters make them.
INSTANTIATE_TEST_SUITE_P(
    PagesAndPopups, TranslateTest,
    ::testing::Values(
        Case{"n/a", "tiada"}, Case{"used", "digunakan"}, Case{"SSD", "SSD"}, Case{"Voltage", "Voltan"},
        Case{"Amperage", "Arus"}, Case{"Zero KB", "Sifar KB"}, Case{"Zero KB/s", "Sifar KB/s"},
        Case{"512 bytes", "512 bait"}, Case{"1 byte/s", "1 bait/s"}, Case{"of 15.5 GB", "daripada 15.5 GB"},
        Case{"2h 15m remaining", "2 jam 15 min lagi"}, Case{"0h 45m to full", "penuh dalam 0 jam 45 min"},
        Case{"Core 3", "Teras 3"}, Case{"Performance core 2", "Teras prestasi 2"},
        Case{"Efficiency core 4", "Teras cekap 4"}, Case{"Open CPU", "Buka CPU"}, Case{"Open Sensors", "Buka Sensor"},
        // The longer template still wins over the new "Open {1}".
        Case{"Open Sensors in Vorla", "Buka Sensor dalam Vorla"}, Case{"n/a RPM", "tiada RPM"},
        // Rates beside arrows, as process tables, headers and tiles show them.
        Case{"↓240 KB/s  ↑Zero KB/s", "↓240 KB/s  ↑Sifar KB/s"}, Case{"↓ Zero KB/s", "↓ Sifar KB/s"},
        Case{"↑ Zero KB/s", "↑ Sifar KB/s"},
        // Bluetooth device kinds as BlueZ names them.
        Case{"Headphones", "Fon kepala"}, Case{"Headset", "Set kepala"}, Case{"Speaker", "Pembesar suara"},
        Case{"Keyboard", "Papan kekunci"}, Case{"Mouse", "Tetikus"}, Case{"Tablet", "Tablet"},
        Case{"Gamepad", "Pad permainan"}, Case{"Phone", "Telefon"}, Case{"Computer", "Komputer"},
        Case{"Camera", "Kamera"}, Case{"Printer", "Pencetak"}, Case{"Scanner", "Pengimbas"}, Case{"Modem", "Modem"},
        Case{"Media player", "Pemain media"}, Case{"Device", "Peranti"},
        // Uptimes in every number form, alone and after a computer's name.
        Case{"1 hour, 5 min", "1 jam, 5 min"}, Case{"1 day, 3 hours", "1 hari, 3 jam"},
        Case{"2 days, 1 hour", "2 hari, 1 jam"}, Case{"1 day, 1 hour", "1 hari, 1 jam"},
        Case{"Up 1 hour, 0 min", "Hidup 1 jam, 0 min"}, Case{"Until 1 hour, 5 min", "Sehingga 1 jam, 5 min"},
        Case{" · up 3 hours, 20 min", " · hidup 3 jam, 20 min"},
        Case{" · up 2 days, 4 hours", " · hidup 2 hari, 4 jam"}));

// As the developer and power views compose them: one of a counted thing, and
// a fragment appended to a value after the separator.
INSTANTIATE_TEST_SUITE_P(OneAndFragments, TranslateTest,
                         ::testing::Values(Case{"Pause 1 item?", "Pause 1 item?"},
                                           Case{"Quit 1 item?", "Keluar 1 item?"},
                                           Case{"Done: 1 item paused.", "Siap: 1 item paused."},
                                           Case{"1 process", "1 proses"}, Case{"80% · charging", "80% · mengecas"},
                                           Case{"No time limit · lid", "Tiada had masa · penutup"},
                                           Case{"1h 5m left · lid", "1h 5m lagi · penutup"}));

// --- the cache ---

TEST_F(LangTest, CacheIsEmptiedBeforeStoringPastItsLimit) {
    malay();  // setting the language empties the cache
    ASSERT_EQ(Lang::cacheCount(), 0);
    // Texts without letters are stored one entry each, with no nested look-ups.
    for (int i = 1; i <= Lang::cacheLimit + 1; ++i) Lang::translate(QString::number(i));
    EXPECT_EQ(Lang::cacheCount(), Lang::cacheLimit + 1);

    // A cached text is answered without writing, so it does not trip the limit.
    EXPECT_EQ(Lang::translate(QStringLiteral("1")), QStringLiteral("1"));
    EXPECT_EQ(Lang::cacheCount(), Lang::cacheLimit + 1);

    // The next new text empties the cache before it is stored.
    Lang::translate(QStringLiteral("3002"));
    EXPECT_EQ(Lang::cacheCount(), 1);
    EXPECT_TRUE(Lang::isCached(QStringLiteral("3002")));
    EXPECT_FALSE(Lang::isCached(QStringLiteral("1")));
}

TEST_F(LangTest, CapturesAndPartsGetTheirOwnCacheEntries) {
    malay();
    tr("Open Sensors in Vorla");
    EXPECT_TRUE(Lang::isCached(QStringLiteral("Open Sensors in Vorla")));
    EXPECT_TRUE(Lang::isCached(QStringLiteral("Sensors")));
    tr("Memory · Swap");
    EXPECT_TRUE(Lang::isCached(QStringLiteral("Swap")));
}

// --- choosing and setting the language ---

TEST_F(LangTest, SettingTheLanguageSavesItEmptiesTheCacheAndNotifies) {
    int notified = 0;
    QString heard;
    auto c = QObject::connect(&Lang::shared(), &Lang::codeChanged, [&](const QString& code) {
        ++notified;
        heard = code;
    });
    tr("Memory");
    ASSERT_GT(Lang::cacheCount(), 0);

    Lang::shared().setCode(QStringLiteral("ms"));
    EXPECT_EQ(Lang::shared().code(), QStringLiteral("ms"));
    EXPECT_EQ(Defaults::shared().storedValue(QStringLiteral("lang")).toString(), QStringLiteral("ms"));
    EXPECT_EQ(Lang::cacheCount(), 0);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(heard, QStringLiteral("ms"));

    // The same value again is saved again and empties the cache, but changes nothing to observe.
    Defaults::shared().remove(QStringLiteral("lang"));
    tr("Memory");
    Lang::shared().setCode(QStringLiteral("ms"));
    EXPECT_EQ(Defaults::shared().storedValue(QStringLiteral("lang")).toString(), QStringLiteral("ms"));
    EXPECT_EQ(Lang::cacheCount(), 0);
    EXPECT_EQ(notified, 1);
    QObject::disconnect(c);
}

struct Choice {
    QStringList args;
    QJsonValue stored;
    const char* code;
};
void PrintTo(const Choice& c, std::ostream* os) {
    *os << c.args.join(u' ').toStdString() << " / stored " << c.stored.toVariant().toString().toStdString();
}

class ChooseCodeTest : public ::testing::TestWithParam<Choice> {};

TEST_P(ChooseCodeTest, PicksTheLanguageOfTheRun) {
    EXPECT_EQ(Lang::chooseCode(GetParam().args, GetParam().stored), QString::fromLatin1(GetParam().code))
        << GetParam().args.join(u' ').toStdString();
}

const QString vorla = QStringLiteral("/usr/bin/vorla");
const QJsonValue none(QJsonValue::Undefined);

INSTANTIATE_TEST_SUITE_P(Arguments, ChooseCodeTest,
                         ::testing::Values(Choice{{vorla}, none, "en"}, Choice{{vorla, "-lang", "ms"}, none, "ms"},
                                           Choice{{vorla, "-lang", "ms"}, "en", "ms"},
                                           Choice{{vorla, "-lang", "en"}, "ms", "en"},
                                           Choice{{vorla, "-startPage", "CPU", "-lang", "ms"}, none, "ms"},
                                           // "-lang" last: the stored choice decides.
                                           Choice{{vorla, "-lang"}, "ms", "ms"},
                                           // Another value: the stored choice decides, not the value.
                                           Choice{{vorla, "-lang", "de"}, "ms", "ms"},
                                           Choice{{vorla, "-lang", "MS"}, none, "en"},
                                           // Only the first "-lang" is looked at.
                                           Choice{{vorla, "-lang", "de", "-lang", "ms"}, none, "en"},
                                           Choice{{vorla, "-lang", "en", "-lang", "ms"}, none, "en"},
                                           // The program's own path is an argument too.
                                           Choice{{"-lang", "ms"}, none, "ms"},
                                           Choice{{vorla, "--lang", "ms"}, none, "en"}, Choice{{}, none, "en"}));

INSTANTIATE_TEST_SUITE_P(StoredSetting, ChooseCodeTest,
                         ::testing::Values(Choice{{vorla}, "ms", "ms"}, Choice{{vorla}, "en", "en"},
                                           Choice{{vorla}, "de", "en"}, Choice{{vorla}, "", "en"},
                                           Choice{{vorla}, true, "en"}, Choice{{vorla}, 1, "en"},
                                           Choice{{vorla}, QJsonValue::Null, "en"}));

TEST_F(LangTest, InitialCodeReadsTheSavedChoiceAndWritesNothing) {
    Defaults::shared().set(QStringLiteral("lang"), QStringLiteral("ms"));
    // A command-line override of the key must not hide the saved choice.
    Defaults::shared().setArgumentOverrides(QJsonObject{{"lang", "de"}});
    EXPECT_EQ(Lang::initialCode(), QStringLiteral("ms"));

    resetDefaults();
    Defaults::shared().setArgumentOverrides(QJsonObject{{"lang", "ms"}});
    EXPECT_EQ(Lang::initialCode(), QStringLiteral("en"));
    EXPECT_TRUE(Defaults::shared().storedValue(QStringLiteral("lang")).isUndefined());
}

// --- localising factories ---

TEST_F(LangTest, FactoriesShowEnglishWhileTheLanguageIsEnglish) {
    std::unique_ptr<QLabel> text(lText(QStringLiteral("Memory")));
    std::unique_ptr<QPushButton> button(lButton(QStringLiteral("Cancel")));
    EXPECT_EQ(text->text(), QStringLiteral("Memory"));
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(L(QStringLiteral("Memory")), QStringLiteral("Memory"));
}

TEST_F(LangTest, FactoriesShowMalayWhileTheLanguageIsMalay) {
    malay();
    std::unique_ptr<QPushButton> cancel(lButton(QStringLiteral("Cancel")));
    std::unique_ptr<QCheckBox> login(lSwitch(QStringLiteral("Start at login")));
    std::unique_ptr<SymbolLabel> settings(lLabel(QStringLiteral("Settings"), QStringLiteral("gearshape.fill")));
    std::unique_ptr<QLabel> plain(lLabel(QStringLiteral("Memory")));
    EXPECT_EQ(cancel->text(), QStringLiteral("Batal"));
    EXPECT_EQ(login->text(), QStringLiteral("Mula semasa log masuk"));
    EXPECT_EQ(settings->text(), QStringLiteral("Settings"));
    EXPECT_EQ(settings->symbol(), QStringLiteral("gearshape.fill"));
    EXPECT_EQ(plain->text(), QStringLiteral("Memori"));
}

// The same English as a state and as an action: a switch that reads "MATI"
// beside a state of "Matikan" ("turn off") says two things.
TEST_F(LangTest, AStateAndAnActionHaveTheirOwnWords) {
    EXPECT_EQ(LState(QStringLiteral("Off")), QStringLiteral("Off"));
    malay();
    struct Row {
        const char* what;
        QString shown, malay;
    };
    const Row rows[] = {
        {"a state", LState(QStringLiteral("Off")), QStringLiteral("Mati")},
        {"an action", L(QStringLiteral("Off")), QStringLiteral("Matikan")},
        {"the switch's capitals", L(QStringLiteral("OFF")), QStringLiteral("MATI")},
        {"a state without a word of its own", LState(QStringLiteral("Active")), QStringLiteral("Aktif")},
        {"a figure", LState(QStringLiteral("1:00:00")), QStringLiteral("1:00:00")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.shown, row.malay);
    }
    // Each state row's English is a row of the table too, which its action keeps.
    for (const Lang::Row& state : Lang::statePairs()) {
        SCOPED_TRACE(state.en);
        EXPECT_NE(L(QString::fromUtf8(state.en)), QString::fromUtf8(state.en));
    }
}

TEST_F(LangTest, UnknownTextsAreShownUnchangedInBothLanguages) {
    for (const char* code : {"en", "ms"}) {
        Lang::shared().setCode(QString::fromLatin1(code));
        std::unique_ptr<QLabel> label(lText(QStringLiteral("kworker/u16:2")));
        EXPECT_EQ(label->text(), QStringLiteral("kworker/u16:2")) << code;
    }
}

TEST_F(LangTest, MarkupAndAmpersandsAreShownAsWritten) {
    const QString markup = QStringLiteral("*bold* <b>x</b> [link](y) _u_");
    std::unique_ptr<QLabel> label(lText(markup));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), markup);

    // "&" would become a keyboard mnemonic and vanish from the title.
    std::unique_ptr<QPushButton> en(lButton(QStringLiteral("Turn off & quit")));
    EXPECT_EQ(en->text(), QStringLiteral("Turn off && quit"));
    malay();
    std::unique_ptr<QPushButton> ms(lButton(QStringLiteral("Turn off & quit")));
    std::unique_ptr<QCheckBox> box(lSwitch(QStringLiteral("Node & dev servers")));
    EXPECT_EQ(ms->text(), QStringLiteral("Matikan && keluar"));
    EXPECT_EQ(box->text(), QStringLiteral("Node && pelayan dev"));
}

TEST_F(LangTest, AViewKeepsItsTextUntilItIsRebuilt) {
    std::unique_ptr<QLabel> before(lText(QStringLiteral("Memory")));
    malay();
    EXPECT_EQ(before->text(), QStringLiteral("Memory"));
    std::unique_ptr<QLabel> after(lText(QStringLiteral("Memory")));
    EXPECT_EQ(after->text(), QStringLiteral("Memori"));
}

TEST_F(LangTest, PickerTitleAndRowsAreTranslatedAndTaggedWithTheirValues) {
    malay();
    std::unique_ptr<QComboBox> picker(lPicker(QStringLiteral("Apply on")));
    lAddItem(picker.get(), QStringLiteral("Battery & AC power"), QStringLiteral("both"));
    lAddItem(picker.get(), QStringLiteral("Battery only"), QStringLiteral("battery"));
    EXPECT_EQ(picker->property("title").toString(), QStringLiteral("Guna semasa"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Battery sahaja"));
    EXPECT_TRUE(selectValue(picker.get(), QStringLiteral("battery")));
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_FALSE(selectValue(picker.get(), QStringLiteral("ac")));
    EXPECT_EQ(picker->currentIndex(), 1);
}

TEST_F(LangTest, HelpTranslatesInMalayAndShowsTheTextVerbatim) {
    QWidget w;
    help(&w, QStringLiteral("Quit it (graceful)."));
    EXPECT_EQ(w.toolTip(), QStringLiteral("Quit it (graceful)."));
    malay();
    help(&w, QStringLiteral("Quit it (graceful)."));
    EXPECT_EQ(w.toolTip(), Lang::translate(QStringLiteral("Quit it (graceful).")));
    EXPECT_NE(w.toolTip(), QStringLiteral("Quit it (graceful)."));
    help(&w, QStringLiteral("Open CPU in Vorla"));
    EXPECT_EQ(w.toolTip(), QStringLiteral("Buka CPU dalam Vorla"));

    // Text that looks like markup is escaped, so the tooltip shows the tags.
    help(&w, QStringLiteral("<b>kernel_task</b>"));
    EXPECT_TRUE(w.toolTip().contains(QStringLiteral("&lt;b&gt;kernel_task&lt;/b&gt;"))) << w.toolTip().toStdString();
}

}  // namespace
