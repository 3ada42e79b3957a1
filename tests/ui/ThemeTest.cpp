#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace {

struct DarkScope {
    bool was = Theme::isDark();
    explicit DarkScope(bool dark) { Theme::setDark(dark); }
    ~DarkScope() { Theme::setDark(was); }
};

struct PaletteCase {
    Theme::PaletteColor color;
    const QColor& (*getter)();
    const char* hex;
    int r, g, b;
};

const PaletteCase kPalette[] = {
    {Theme::PaletteColor::blue, Theme::blue, "#3B82F6", 59, 130, 246},
    {Theme::PaletteColor::cyan, Theme::cyan, "#22D3EE", 34, 211, 238},
    {Theme::PaletteColor::purple, Theme::purple, "#8B5CF6", 139, 92, 246},
    {Theme::PaletteColor::pink, Theme::pink, "#EC4899", 236, 72, 153},
    {Theme::PaletteColor::orange, Theme::orange, "#F59E0B", 245, 158, 11},
    {Theme::PaletteColor::yellow, Theme::yellow, "#FACC15", 250, 204, 21},
    {Theme::PaletteColor::green, Theme::green, "#22C55E", 34, 197, 94},
    {Theme::PaletteColor::mint, Theme::mint, "#2DD4BF", 45, 212, 191},
    {Theme::PaletteColor::red, Theme::red, "#EF4444", 239, 68, 68},
    {Theme::PaletteColor::indigo, Theme::indigo, "#6366F1", 99, 102, 241},
    {Theme::PaletteColor::lime, Theme::lime, "#84CC16", 132, 204, 22},
};

struct TokenCase {
    Theme::Token token;
    QColor (*getter)();
    const char* light;
    const char* dark;
};

const TokenCase kTokens[] = {
    {Theme::Token::bg, Theme::bg, "#F4F5FA", "#0B0C14"},
    {Theme::Token::surface, Theme::surface, "#FFFFFF", "#151826"},
    {Theme::Token::surface2, Theme::surface2, "#EBEDF5", "#1F2336"},
    {Theme::Token::line, Theme::line, "#E2E5EF", "#252A3D"},
    {Theme::Token::border, Theme::border, "#8A91A8", "#5F667E"},
    {Theme::Token::muted, Theme::muted, "#5B6178", "#9AA1BA"},
    {Theme::Token::accent, Theme::accent, "#6366F1", "#6366F1"},
    {Theme::Token::iconTint, Theme::iconTint, "#4F46E5", "#A5B4FC"},
    {Theme::Token::data, Theme::data, "#0E7490", "#22D3EE"},
    {Theme::Token::ok, Theme::ok, "#047857", "#34D399"},
    {Theme::Token::warn, Theme::warn, "#B45309", "#FBBF24"},
    {Theme::Token::bad, Theme::bad, "#DC2626", "#FF6B6B"},
};

}  // namespace

TEST(Theme, PaletteColoursAreFixedOpaqueAndExactInBothAppearances) {
    ASSERT_EQ(std::size(kPalette), Theme::allPaletteColors.size());
    for (bool dark : {false, true}) {
        DarkScope scope(dark);
        for (const auto& c : kPalette) {
            SCOPED_TRACE(c.hex);
            const QColor& got = c.getter();
            EXPECT_EQ(Theme::hexName(got), c.hex);
            EXPECT_EQ(&got, &Theme::palette(c.color)) << "each colour is built once and shared";
            EXPECT_EQ(got.alpha(), 255);
            EXPECT_EQ(got.spec(), QColor::Rgb);
            // Components are the byte over 255, not a rounded fraction of it.
            EXPECT_DOUBLE_EQ(got.redF(), float(c.r / 255.0));
            EXPECT_DOUBLE_EQ(got.greenF(), float(c.g / 255.0));
            EXPECT_DOUBLE_EQ(got.blueF(), float(c.b / 255.0));
        }
    }
}

TEST(Theme, TokensResolveToTheirLightAndDarkValues) {
    ASSERT_EQ(std::size(kTokens), Theme::allTokens.size());
    for (const auto& t : kTokens) {
        SCOPED_TRACE(t.light);
        EXPECT_EQ(Theme::hexName(Theme::token(t.token, false)), t.light);
        EXPECT_EQ(Theme::hexName(Theme::token(t.token, true)), t.dark);
        EXPECT_EQ(Theme::token(t.token, true).alpha(), 255);
        const auto values = Theme::tokenValues(t.token);
        EXPECT_EQ(Theme::hexName(Theme::fromHex(values.light)), t.light);
        EXPECT_EQ(Theme::hexName(Theme::fromHex(values.dark)), t.dark);
        {
            DarkScope scope(false);
            EXPECT_EQ(Theme::hexName(t.getter()), t.light);
            EXPECT_EQ(Theme::hexName(Theme::token(t.token)), t.light);
        }
        {
            DarkScope scope(true);
            EXPECT_EQ(Theme::hexName(t.getter()), t.dark);
            EXPECT_EQ(Theme::hexName(Theme::token(t.token)), t.dark);
        }
    }
}

TEST(Theme, TokenFollowsTheAppearanceWithoutBeingRebuilt) {
    DarkScope scope(false);
    EXPECT_EQ(Theme::hexName(Theme::surface()), "#FFFFFF");
    Theme::setDark(true);
    EXPECT_EQ(Theme::hexName(Theme::surface()), "#151826");
    EXPECT_EQ(Theme::hexName(Theme::accent()), "#6366F1");
    Theme::setDark(false);
    EXPECT_EQ(Theme::hexName(Theme::surface()), "#FFFFFF");
    EXPECT_EQ(Theme::hexName(Theme::accent()), "#6366F1");
}

TEST(Theme, PrimaryTextContrastsWithTheBackground) {
    for (bool dark : {false, true}) {
        const double text = Theme::text(dark).lightnessF();
        const double bg = Theme::token(Theme::Token::bg, dark).lightnessF();
        EXPECT_GT(std::abs(text - bg), 0.7) << "dark=" << dark;
    }
}

TEST(Theme, WithOpacityMultipliesAndClamps) {
    struct Case {
        QColor in;
        qreal opacity;
        int alpha;
    } cases[] = {
        {Theme::red(), 0.72, 184}, {Theme::red(), 0.0, 0},          {Theme::red(), 1.5, 255},
        {Theme::red(), -1, 0},     {QColor(0, 0, 0, 128), 0.5, 64},
    };
    for (const auto& c : cases) {
        const QColor out = Theme::withOpacity(c.in, c.opacity);
        EXPECT_NEAR(out.alpha(), c.alpha, 1) << c.opacity;
        EXPECT_EQ(out.rgb(), c.in.rgb()) << "colour unchanged";
    }
}

TEST(Theme, ContrastRatioMatchesTheGuidelinesFigures) {
    struct Case {
        QColor a, b;
        double ratio;
    } cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {Theme::indigo(), Theme::indigo(), 1.0},
        {Qt::white, Theme::fromHex(0x777777), 4.48},  // the usual "just below 4.5" gray
        {Qt::white, Theme::fromHex(0xA5B4FC), 2.0},
        {Qt::white, Theme::indigo(), 4.47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Theme::hexName(c.a).toStdString() + " on " + Theme::hexName(c.b).toStdString());
        EXPECT_NEAR(Theme::contrastRatio(c.a, c.b), c.ratio, 0.01);
    }
}

// Every pair of text ink and fill the theme hands out reads at 4.5:1, in both
// appearances, for every tint the interface asks it for: the palette, the
// tokens, and the page gradients' pairs (any two palette colours).
TEST(Theme, EveryTextPairTheThemeHandsOutReads) {
    QVector<QColor> tints;
    for (const Theme::PaletteColor c : Theme::allPaletteColors) tints << Theme::palette(c);
    const bool wasDark = Theme::isDark();
    for (const bool dark : {false, true}) {
        Theme::setDark(dark);
        QVector<QColor> all = tints;
        for (const Theme::Token t : Theme::allTokens) all << Theme::token(t, dark);
        for (const QColor& tint : all) {
            SCOPED_TRACE((dark ? "dark, tint " : "light, tint ") + Theme::hexName(tint).toStdString());
            const Theme::FilledText one = Theme::filled(tint);
            EXPECT_GE(Theme::contrastRatio(one.ink, one.from), 4.5) << "filled";
            for (const bool down : {false, true})
                EXPECT_GE(Theme::contrastRatio(one.ink, Theme::filledState(one, down, !down)), 4.5)
                    << (down ? "filled, pressed" : "filled, under the pointer");
            for (const QColor& second : tints) {
                const Theme::FilledText two = Theme::filled(tint, second);
                for (const double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                    const QColor at =
                        QColor::fromRgbF(float(two.from.redF() + (two.to.redF() - two.from.redF()) * t),
                                         float(two.from.greenF() + (two.to.greenF() - two.from.greenF()) * t),
                                         float(two.from.blueF() + (two.to.blueF() - two.from.blueF()) * t));
                    EXPECT_GE(Theme::contrastRatio(two.ink, at), 4.5)
                        << "gradient to " << Theme::hexName(second).toStdString() << " at " << t;
                }
            }
            const QColor ink = Theme::tintedText(tint);
            for (const QColor& surface : Theme::textSurfaces(dark))
                EXPECT_GE(Theme::contrastRatio(ink, surface), 4.5)
                    << "tinted text on " << Theme::hexName(surface).toStdString();
            // The window under its glows: the tint's own and purple, at their strongest.
            const Theme::WindowGlow glow = Theme::windowGlow(dark);
            const QColor bg = Theme::token(Theme::Token::bg, dark);
            const QColor underTint = Theme::over(Theme::withOpacity(tint, glow.tint), bg);
            for (const QColor& window :
                 {underTint, Theme::over(Theme::withOpacity(Theme::purple(), glow.purple), underTint)})
                EXPECT_GE(Theme::contrastRatio(ink, window), 4.5)
                    << "tinted text on the window " << Theme::hexName(window).toStdString();
            // A tinted bordered button: its wash over the surfaces.
            for (const double wash : {0.14, 0.22})
                for (const QColor& surface : Theme::textSurfaces(dark)) {
                    const QColor fill = Theme::over(Theme::withOpacity(tint, wash), surface);
                    EXPECT_GE(Theme::contrastRatio(Theme::tintedText(tint, fill), fill), 4.5)
                        << "tinted text on a wash over " << Theme::hexName(surface).toStdString();
                }
        }
    }
    Theme::setDark(wasDark);
}

TEST(Theme, TextPairsKeepTheTintWhereItAlreadyReads) {
    // White on a deep blue and the light text on the dark surface stay as they are.
    const Theme::FilledText deep = Theme::filled(Theme::fromHex(0x1E3A8A));
    EXPECT_EQ(Theme::hexName(deep.from), "#1E3A8A");
    EXPECT_EQ(deep.ink, QColor(Qt::white));
    EXPECT_EQ(Theme::hexName(Theme::tintedText(Theme::text(true), Theme::token(Theme::Token::surface, true))),
              Theme::hexName(Theme::text(true)));
    // The indigo of "Open Vorla" alone gives white 4.47:1: it is darkened, not left.
    const Theme::FilledText indigo = Theme::filled(Theme::indigo());
    EXPECT_NE(Theme::hexName(indigo.from), "#6366F1");
    EXPECT_EQ(indigo.ink, QColor(Qt::white));
    // Orange text on a light card is drawn darker in the same hue family.
    const QColor orange = Theme::tintedText(Theme::orange(), QColor(Qt::white));
    EXPECT_LT(Theme::luminance(orange), Theme::luminance(Theme::orange()));
    EXPECT_GT(orange.red(), orange.blue());
}
