// In Malay, the kit's rows, bars and process tables translate our own words
// and show the machine's names exactly as given: a process, sensor or device
// called "Overview" must not turn into "Ringkasan".

#include "DrawnText.h"
#include "TestUtil.h"

#include "ui/Bars.h"
#include "ui/Lang.h"
#include "ui/ProcessTable.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <ostream>

namespace {

// A machine's name that is also one of our words with a Malay row.
const QString kName = QStringLiteral("Overview");

struct Malay {
    Malay() { Lang::shared().setCode(QStringLiteral("ms")); }
    ~Malay() { Lang::shared().setCode(QStringLiteral("en")); }
};

struct DrawCase {
    const char* what;
    std::function<QWidget*()> make;
    QStringList drawn;  // each must be among the texts drawn
};
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.what; }

class KitInMalay : public ::testing::TestWithParam<DrawCase> {};

TEST_P(KitInMalay, DrawsOurWordsInMalayAndNamesAsGiven) {
    Malay ms;
    ASSERT_EQ(Lang::translate(kName), QStringLiteral("Ringkasan"));
    std::unique_ptr<QWidget> w(GetParam().make());
    const QStringList texts = DrawnText::of(w.get(), {420, 300});
    for (const QString& t : GetParam().drawn)
        EXPECT_TRUE(texts.contains(t)) << t.toStdString() << " not in: " << texts.join(" | ").toStdString();
    // A name given verbatim is never drawn translated.
    if (GetParam().drawn.contains(kName)) { EXPECT_FALSE(texts.contains(QStringLiteral("Ringkasan"))); }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KitInMalay,
    ::testing::Values(DrawCase{"KV with a process name as key",
                               [] { return new KV(kName, QStringLiteral("Memory"), KV::Verbatim::key); },
                               {kName, "Memori"}},
                      DrawCase{"KV with an address as value",
                               [] { return new KV(QStringLiteral("Memory"), kName, KV::Verbatim::value); },
                               {"Memori", kName}},
                      DrawCase{"KV with both verbatim",
                               [] { return new KV(kName, QStringLiteral("Memory"), KV::Verbatim::both); },
                               {kName, "Memory"}},
                      // Without the flag both texts are ours and translated.
                      DrawCase{"KV of our own words",
                               [] { return new KV(QStringLiteral("Memory"), kName, std::optional<QString>("cpu")); },
                               {"Memori", "Ringkasan"}}));

INSTANTIATE_TEST_SUITE_P(
    Bars, KitInMalay,
    ::testing::Values(
        DrawCase{
            "GlowBar with a sensor's name",
            [] {
                return new GlowBar(GlowBar::Values{kName, 0.5, {Theme::data()}, QStringLiteral("Memory"), true, true});
            },
            {kName, "Memori"}},
        DrawCase{"GlowBar made plain later",
                 [] {
                     auto* b = new GlowBar(kName, 0.5, {Theme::data()});
                     b->setPlainLabel(true);
                     return b;
                 },
                 {kName, "50%"}},
        DrawCase{"GlowBar of our own words",
                 [] { return new GlowBar(kName, 0.25, {Theme::data()}); },
                 {"Ringkasan", "25%"}}));

INSTANTIATE_TEST_SUITE_P(ProcessTables, KitInMalay,
                         ::testing::Values(DrawCase{"ProcessTable of CPU loads",
                                                    [] {
                                                        return new ProcessTable(
                                                            QVector<ProcInfo>{ProcInfo{1, kName, 12.5, 0},
                                                                              ProcInfo{2, "Memory", 1, 0}},
                                                            ProcessTable::Column::cpu, {Theme::blue()});
                                                    },
                                                    {"PROSES TERATAS", kName, "Memory", "12.5%"}},
                                           DrawCase{"ProcessTable of shares",
                                                    [] {
                                                        return new ProcessTable(
                                                            QVector<IOProc>{IOProc{1, kName, 0.5, 0}},
                                                            ProcessTable::Column::share, {Theme::purple()});
                                                    },
                                                    {"PROSES TERATAS", kName, "50.0%"}}));

TEST(KitInMalay, ShownTextsFollowTheVerbatimFlags) {
    Malay ms;
    KV kv(kName, kName);
    EXPECT_EQ(kv.shownKey(), "Ringkasan");
    EXPECT_EQ(kv.shownValue(), "Ringkasan");
    kv.setVerbatim(KV::Verbatim::value);
    EXPECT_EQ(kv.shownKey(), "Ringkasan");
    EXPECT_EQ(kv.shownValue(), kName);
    kv.setVerbatim(KV::Verbatim::key);
    EXPECT_EQ(kv.shownKey(), kName);
    EXPECT_EQ(kv.shownValue(), "Ringkasan");

    GlowBar bar(kName, 0.5, {Theme::data()}, QStringLiteral("Memory"));
    EXPECT_EQ(bar.shownLabel(), "Ringkasan");
    bar.setPlainLabel(true);
    EXPECT_EQ(bar.shownLabel(), kName);
    EXPECT_EQ(bar.shownText(), "Memori");  // the value text stays ours
}

TEST(KitInMalay, ProcessRowsPaintTheNameAsGiven) {
    Malay ms;
    const auto rows = ProcessTable::rows({IOProc{1, kName, 100, 200}}, ProcessTable::Column::rates, {Theme::cyan()});
    DrawnText device({300, 40});
    QPainter p(&device);
    ProcRow::paint(p, QRectF(0, 0, 300, 30), rows[0], rows[0].fraction, Look::gradient);
    p.end();
    EXPECT_TRUE(device.contains(kName)) << device.texts().join(" | ").toStdString();
    EXPECT_FALSE(device.contains(QStringLiteral("Ringkasan")));
}

}  // namespace
