#include "TestUtil.h"
#include "metrics/Perf.h"
#include "platform/Defaults.h"
#include "ui/CardChrome.h"
#include "ui/Lang.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ChromeTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        wasDark = Theme::isDark();
        Theme::setDark(false);
    }
    void TearDown() override {
        LookStore::shared().setLook(Look::gradient);
        QCoreApplication::processEvents();
        Theme::setDark(wasDark);
        resetDefaults();
    }
    static void setLook(Look l) {
        LookStore::shared().setLook(l);
        QCoreApplication::processEvents();
    }
    bool wasDark = false;
};

QImage render(const std::function<void(QPainter&)>& draw, QSize size) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    draw(p);
    return img;
}

QImage grab(QWidget& w) {
    w.ensurePolished();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

void hoverIn(QWidget& w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&w, &e);
}
void hoverOut(QWidget& w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&w, &e);
}

}  // namespace

// ---- GlassCard ----------------------------------------------------------------

TEST_F(ChromeTest, CardWithoutTitleHasNoCaptionRow) {
    auto* content = new QLabel("body");
    GlassCard card(QString(), "cpu", Theme::blue(), content);
    EXPECT_EQ(card.caption(), nullptr);
    card.resize(300, 200);
    card.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(content->geometry().topLeft(), QPoint(16, 16)) << "content starts right after the padding";
    card.hide();
}

TEST_F(ChromeTest, CardCaptionIsTheTitleInCapitalsAboveTheContent) {
    auto* content = new QLabel("body");
    GlassCard card("Usage history", "chart.xyaxis.line", Theme::blue(), content);
    ASSERT_NE(card.caption(), nullptr);
    EXPECT_EQ(card.caption()->text(), "USAGE HISTORY");
    EXPECT_TRUE(card.caption()->isHeading());
    EXPECT_EQ(card.icon(), "chart.xyaxis.line");
    card.resize(300, 200);
    card.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(card.caption()->geometry().topLeft(), QPoint(16, 16));
    EXPECT_EQ(content->geometry().top(), card.caption()->geometry().bottom() + 1 + 12);
    EXPECT_EQ(content->geometry().top() < 100, true) << "content keeps to the top";
    card.hide();
}

TEST_F(ChromeTest, CardGeometryRules) {
    EXPECT_EQ(GlassCard::cornerRadius(Look::flat), 16);
    EXPECT_EQ(GlassCard::cornerRadius(Look::gradient), 18);
    EXPECT_DOUBLE_EQ(GlassCard::washOpacity(false), 0.06);
    EXPECT_DOUBLE_EQ(GlassCard::washOpacity(true), 0.10);
}

TEST_F(ChromeTest, HoverStrengthensTheWashOnlyInTheGradientLook) {
    const QRectF r(0, 0, 200, 120);
    auto card = [&](bool hover, Look look) {
        return render([&](QPainter& p) { GlassCard::paintBackground(p, r, Theme::red(), hover, look); }, {200, 120});
    };
    // Near the top left the red wash is strongest.
    const QColor still(card(false, Look::gradient).pixel(30, 30));
    const QColor over(card(true, Look::gradient).pixel(30, 30));
    EXPECT_GT(over.red() - over.blue(), still.red() - still.blue());
    EXPECT_EQ(card(false, Look::flat), card(true, Look::flat));
    // Flat: an opaque surface with rounded corners.
    const QImage flat = card(false, Look::flat);
    EXPECT_EQ(Theme::hexName(QColor(flat.pixel(100, 60))), "#FFFFFF");
    EXPECT_EQ(qAlpha(flat.pixel(0, 0)), 0);
    // Gradient: the surface lets 28 % through.
    EXPECT_NEAR(qAlpha(card(false, Look::gradient).pixel(100, 60)), 0.72 * 255 + 0.06 * 0.28 * 255 * 0.5, 12);
}

TEST_F(ChromeTest, CardTracksThePointer) {
    GlassCard card("Fans");
    EXPECT_FALSE(card.hover());
    hoverIn(card);
    EXPECT_TRUE(card.hover());
    hoverOut(card);
    EXPECT_FALSE(card.hover());
}

// ---- IconBadge ----------------------------------------------------------------

TEST_F(ChromeTest, BadgeSizes) {
    EXPECT_NEAR(IconBadge::cornerRadius(46), 12.88, 1e-9);
    EXPECT_DOUBLE_EQ(IconBadge::symbolSize(46), 23);
    IconBadge badge(Page::cpu, 46);
    EXPECT_EQ(badge.size(), QSize(46 + 2 * IconBadge::outset(), 46 + 2 * IconBadge::outset()));
}

TEST_F(ChromeTest, BadgeFillFollowsTheLook) {
    const int o = IconBadge::outset();
    auto badge = [&](Look look) {
        return render([&](QPainter& p) { IconBadge::paint(p, QPointF(o, o), Page::sensors, 46, look); },
                      {46 + 2 * o, 46 + 2 * o});
    };
    const QImage gradient = badge(Look::gradient), flat = badge(Look::flat);
    // Inside the square near its top left: the page gradient's first colour, red.
    const QColor g(gradient.pixel(o + 6, o + 6));
    EXPECT_GT(g.red(), 200);
    EXPECT_LT(g.green(), 120);
    // Below the square: the tint's glow in the gradient look, nothing in flat.
    EXPECT_GT(qAlpha(gradient.pixel(o + 23, o + 46 + 3)), 0);
    EXPECT_EQ(qAlpha(flat.pixel(o + 23, o + 46 + 3)), 0);
    EXPECT_EQ(Theme::hexName(QColor(flat.pixel(o + 4, o + 23))), Theme::hexName(Theme::surface2()));
}

// ---- PulseDot -----------------------------------------------------------------

TEST_F(ChromeTest, PulseDotHaloOnlyInTheGradientLook) {
    auto dot = [](Look look) {
        return render([&](QPainter& p) { PulseDot::paint(p, QPointF(6.5, 6.5), Theme::ok(), look); }, {13, 13});
    };
    const QImage g = dot(Look::gradient), f = dot(Look::flat);
    EXPECT_EQ(qAlpha(g.pixel(6, 6)), 255);
    EXPECT_EQ(qAlpha(f.pixel(6, 6)), 255);
    // Between the dot (radius 3.5) and the halo's edge (6.5).
    EXPECT_NEAR(qAlpha(g.pixel(6, 1)), int(0.28 * 255), 10);
    EXPECT_EQ(qAlpha(f.pixel(6, 1)), 0);
}

// ---- Aurora -------------------------------------------------------------------

TEST_F(ChromeTest, AuroraFlatIsThePlainBackground) {
    for (bool dark : {false, true}) {
        const QImage img =
            render([&](QPainter& p) { Aurora::paint(p, QRectF(0, 0, 300, 200), Theme::blue(), dark, Look::flat); },
                   {300, 200});
        const QString bg = Theme::hexName(Theme::token(Theme::Token::bg, dark));
        EXPECT_EQ(Theme::hexName(QColor(img.pixel(0, 0))), bg);
        EXPECT_EQ(Theme::hexName(QColor(img.pixel(299, 199))), bg);
    }
}

TEST_F(ChromeTest, AuroraGlowsMoreInTheDark) {
    EXPECT_DOUBLE_EQ(Aurora::intensity(true), 1.0);
    EXPECT_DOUBLE_EQ(Aurora::intensity(false), 0.55);
    // The theme measures tinted text against the glows as the window paints them.
    for (const bool dark : {false, true}) {
        EXPECT_DOUBLE_EQ(Theme::windowGlow(dark).tint, Aurora::tintOpacity * Aurora::intensity(dark));
        EXPECT_DOUBLE_EQ(Theme::windowGlow(dark).purple, Aurora::purpleOpacity * Aurora::intensity(dark));
    }
    auto shift = [](bool dark) {
        const QImage img =
            render([&](QPainter& p) { Aurora::paint(p, QRectF(0, 0, 400, 300), Theme::red(), dark, Look::gradient); },
                   {400, 300});
        const QColor bg = Theme::token(Theme::Token::bg, dark);
        const QColor at(img.pixel(48, 0));  // the tint's centre (0.12, 0)
        return std::abs(at.red() - bg.red()) + std::abs(at.green() - bg.green()) + std::abs(at.blue() - bg.blue());
    };
    EXPECT_GT(shift(true), shift(false));
    EXPECT_GT(shift(false), 0);
}

TEST_F(ChromeTest, AuroraEasesToANewTintUnlessInSaverMode) {
    Aurora aurora(Theme::blue());
    aurora.resize(200, 100);
    aurora.show();
    aurora.setTint(Theme::red());
    EXPECT_EQ(aurora.tint(), Theme::red());
    EXPECT_TRUE(aurora.animating());
    EXPECT_NE(aurora.shownTint(), Theme::red());
    EXPECT_TRUE(waitUntil([&] { return aurora.animating() == false; }, 15000));
    EXPECT_EQ(aurora.shownTint(), Theme::red());

    // Saver mode turning on mid-ease lands on the new tint at once.
    aurora.setTint(Theme::blue());
    ASSERT_TRUE(aurora.animating());
    Defaults::shared().set("perf.reduce", "always");
    ASSERT_TRUE(Perf::shared().lite());
    EXPECT_FALSE(aurora.animating());
    EXPECT_EQ(aurora.shownTint(), Theme::blue());

    // And in saver mode a new tint shows without easing.
    aurora.setTint(Theme::green());
    EXPECT_FALSE(aurora.animating());
    EXPECT_EQ(aurora.shownTint(), Theme::green());
    Defaults::shared().remove("perf.reduce");
    EXPECT_FALSE(Perf::shared().lite());
    aurora.hide();
}

// ---- PageHeader and ModuleToggle ---------------------------------------------------

TEST_F(ChromeTest, OnlyPagesWithAPanelItemHaveTheSwitch) {
    for (Page p : allPages) {
        PageHeader header(p, Defaults::shared(), "subtitle");
        EXPECT_EQ(header.toggle() != nullptr, pageHasModule(p)) << pageTitle(p).toStdString();
    }
    for (Page p : {Page::dashboard, Page::remote, Page::settings}) EXPECT_FALSE(pageHasModule(p));
    PageHeader cpu(Page::cpu, Defaults::shared(), "Apple M-something");
    ASSERT_NE(cpu.toggle(), nullptr);
    EXPECT_EQ(cpu.toggle()->settingKey(), "mod.cpu");
    EXPECT_EQ(ModuleToggle::settingKey(Page::bluetooth), "mod.bluetooth");
}

TEST_F(ChromeTest, SwitchIsBoundToItsSetting) {
    ModuleToggle t(Page::cpu, Defaults::shared());
    EXPECT_FALSE(t.isChecked()) << "no page's item is on by default";
    EXPECT_FALSE(Defaults::shared().contains("mod.cpu")) << "showing the switch writes nothing";

    t.click();
    EXPECT_TRUE(t.isChecked());
    EXPECT_EQ(Defaults::shared().value("mod.cpu"), QJsonValue(true));
    t.click();
    EXPECT_EQ(Defaults::shared().value("mod.cpu"), QJsonValue(false));

    // Changed elsewhere (the settings page, an import): the switch follows.
    Defaults::shared().set("mod.cpu", true);
    EXPECT_TRUE(t.isChecked());
    Defaults::shared().remove("mod.cpu");
    EXPECT_FALSE(t.isChecked());
    // Not a Boolean: the page's default.
    Defaults::shared().set("mod.cpu", "yes");
    EXPECT_FALSE(t.isChecked());
    EXPECT_FALSE(ModuleToggle::storedValue(Defaults::shared(), Page::cpu));
    Defaults::shared().set("mod.gpu", true);
    EXPECT_FALSE(t.isChecked()) << "another page's key leaves it alone";
}

TEST_F(ChromeTest, SwitchHelpNamesThePage) {
    ModuleToggle t(Page::network, Defaults::shared());
    EXPECT_EQ(t.toolTip(), "Show Network in the panel");
    EXPECT_EQ(t.text(), "Panel");
}

TEST_F(ChromeTest, GradientHeaderCentresItsRowBehindTheBadge) {
    setLook(Look::gradient);
    PageHeader h(Page::cpu, Defaults::shared(), "Intel Core i7");
    EXPECT_EQ(h.title(), "CPU");
    const auto l = h.layoutFor(800, Look::gradient);
    EXPECT_EQ(l.badge.size(), QSizeF(46, 46));
    EXPECT_DOUBLE_EQ(l.badge.left(), 0);
    EXPECT_DOUBLE_EQ(l.titleBase.x(), 46 + 12);
    const qreal centre = l.badge.center().y();
    EXPECT_NEAR(l.toggle.center().y(), centre, 0.5);
    EXPECT_NEAR(l.dot.y(), centre, 0.01);
    EXPECT_LT(l.toggle.right(), l.dot.x());
    EXPECT_NEAR(l.dot.x() + 13 / 2.0 + 4 + 0, l.liveBase.x(), 0.01);
    EXPECT_GE(l.height, l.badge.bottom() + 6) << "room under the badge for its glow";
    EXPECT_NEAR(l.subtitleWidth, l.toggle.left() - 12 - l.subtitleBase.x(), 0.01);
}

TEST_F(ChromeTest, FlatHeaderHasNoBadgeAndSharesTheTitleBaseline) {
    setLook(Look::flat);
    PageHeader h(Page::cpu, Defaults::shared(), "Intel Core i7");
    h.resize(800, h.sizeHint().height());
    h.show();
    QCoreApplication::processEvents();
    const auto l = h.layoutFor(800, Look::flat);
    EXPECT_TRUE(l.badge.isEmpty());
    EXPECT_DOUBLE_EQ(l.titleBase.x(), 0);
    EXPECT_EQ(QRectF(h.toggle()->geometry()), l.toggle);
    // Whole pixels for the switch, so its baseline lands within half a pixel.
    EXPECT_NEAR(h.toggle()->y() + h.toggle()->baseline(), l.titleBase.y(), 0.5);
    EXPECT_NEAR(l.liveBase.y(), l.titleBase.y(), 0.01);
    EXPECT_GT(l.subtitleBase.y(), l.titleBase.y());
    h.hide();
}

TEST_F(ChromeTest, HeaderWithoutSwitchGivesTheSubtitleTheRoom) {
    PageHeader h(Page::dashboard, Defaults::shared(), "MacBook");
    const auto with = PageHeader(Page::cpu, Defaults::shared(), "MacBook").layoutFor(600, Look::gradient);
    const auto without = h.layoutFor(600, Look::gradient);
    EXPECT_TRUE(without.toggle.isEmpty());
    EXPECT_GT(without.subtitleWidth, with.subtitleWidth);
    EXPECT_GE(without.subtitleWidth, 0);
    EXPECT_GE(h.layoutFor(10, Look::gradient).subtitleWidth, 0) << "never negative when squeezed";
}

TEST_F(ChromeTest, HeaderRendersInBothLooksAndAppearances) {
    for (Look look : allLooks) {
        setLook(look);
        for (bool dark : {false, true}) {
            Theme::setDark(dark);
            PageHeader h(Page::sensors, Defaults::shared(), "4 sensors");
            h.resize(h.sizeHint().expandedTo(QSize(640, 0)));
            const QImage img = grab(h);
            ASSERT_FALSE(img.isNull());
            // The "Live" mark on the right is drawn in the ok colour.
            const auto l = h.layoutFor(h.width(), look);
            const QColor dot(img.pixel(int(l.dot.x()), int(l.dot.y())));
            EXPECT_EQ(Theme::hexName(dot), Theme::hexName(Theme::ok())) << int(look) << dark;
        }
    }
}

TEST_F(ChromeTest, MalayTextsAreTranslatedWhenTheViewIsMade) {
    Lang::shared().setCode("ms");
    PageHeader header(Page::sensors, Defaults::shared(), "Usage history");
    GlassCard card("Usage history");
    ModuleToggle toggle(Page::cpu, Defaults::shared());
    Lang::shared().setCode("en");

    EXPECT_EQ(header.title(), "Sensor");
    EXPECT_EQ(header.subtitle(), "Sejarah penggunaan");
    ASSERT_NE(header.toggle(), nullptr);
    // Capitals come after translation.
    EXPECT_EQ(card.caption()->text(), "SEJARAH PENGGUNAAN");
    // The English title goes into the sentence before it is translated.
    EXPECT_EQ(toggle.toolTip(), "Tunjuk CPU dalam panel");
    // The header's badge, on every page.
    EXPECT_EQ(header.liveText(), "Langsung");
}
