#include "ui/Theme.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Theme {

namespace {

// Drawn from the main thread; read from anywhere that paints into an image.
std::atomic<bool> g_dark{false};

constexpr QRgb kPalette[] = {
    0x3B82F6,  // blue
    0x22D3EE,  // cyan
    0x8B5CF6,  // purple
    0xEC4899,  // pink
    0xF59E0B,  // orange
    0xFACC15,  // yellow
    0x22C55E,  // green
    0x2DD4BF,  // mint
    0xEF4444,  // red
    0x6366F1,  // indigo
    0x84CC16,  // lime
};

constexpr TokenValues kTokens[] = {
    {0xF4F5FA, 0x0B0C14},  // bg
    {0xFFFFFF, 0x151826},  // surface
    {0xEBEDF5, 0x1F2336},  // surface2
    {0xE2E5EF, 0x252A3D},  // line
    {0x8A91A8, 0x5F667E},  // border
    {0x5B6178, 0x9AA1BA},  // muted
    {0x6366F1, 0x6366F1},  // accent
    {0x4F46E5, 0xA5B4FC},  // iconTint
    {0x0E7490, 0x22D3EE},  // data
    {0x047857, 0x34D399},  // ok
    {0xB45309, 0xFBBF24},  // warn
    {0xDC2626, 0xFF6B6B},  // bad
};
static_assert(std::size(kTokens) == allTokens.size());
static_assert(std::size(kPalette) == allPaletteColors.size());

// Both appearances of every token, built once: a paint then costs a flag read.
struct ResolvedTokens {
    QColor light[std::size(kTokens)];
    QColor dark[std::size(kTokens)];
    ResolvedTokens() {
        for (size_t i = 0; i < std::size(kTokens); ++i) {
            light[i] = fromHex(kTokens[i].light);
            dark[i] = fromHex(kTokens[i].dark);
        }
    }
};

const ResolvedTokens& resolved() {
    static const ResolvedTokens r;
    return r;
}

}  // namespace

QColor fromHex(QRgb rgb) {
    // Components as the byte / 255 exactly: QColor keeps 16-bit channels, so
    // build from the bytes rather than from rounded fractions.
    return QColor(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

QColor withOpacity(const QColor& c, qreal opacity) {
    QColor out = c;
    out.setAlphaF(float(std::clamp<qreal>(c.alphaF() * opacity, 0.0, 1.0)));
    return out;
}

double luminance(const QColor& c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor inkOn(const QColor& fill) {
    const QColor white(Qt::white), dark = text(false);
    const double onWhite = contrastRatio(white, fill);
    return onWhite >= 4.5 || onWhite >= contrastRatio(dark, fill) ? white : dark;
}

QColor textFill(const QColor& tint) {
    QColor fill = tint.toRgb();
    fill.setAlpha(255);
    // A mid tone (a violet, an indigo) reads below 4.5:1 with either ink.
    for (int step = 0; step < 40 && contrastRatio(inkOn(fill), fill) < 4.5; ++step) fill = fill.darker(103);
    return fill;
}

namespace {
constexpr double kTextContrast = 4.5;

QColor opaque(const QColor& c) {
    QColor out = c.toRgb();
    out.setAlpha(255);
    return out;
}

QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The least ratio of `ink` along a fill from one colour to another: its ends
// and the quarters between them.
double leastOn(const QColor& ink, const QColor& from, const QColor& to) {
    double least = 21;
    for (const double t : {0.0, 0.25, 0.5, 0.75, 1.0}) least = std::min(least, contrastRatio(ink, mix(from, to, t)));
    return least;
}

// `c` darkened step by step until white reads on it.
QColor darkenedForWhite(QColor c) {
    for (int step = 0; step < 60 && contrastRatio(Qt::white, c) < kTextContrast; ++step) c = mix(c, Qt::black, 0.04);
    return c;
}
}  // namespace

FilledText filled(const QColor& tint) { return filled(tint, tint); }

FilledText filled(const QColor& from, const QColor& to) {
    const QColor a = opaque(from), b = opaque(to);
    const QColor white(Qt::white), dark = text(false);
    // Light tints (a yellow, a cyan) keep their colour under dark ink; the
    // others take white, on ends darkened as far as it needs.
    if (leastOn(white, a, b) >= kTextContrast) return {white, a, b};
    if (leastOn(dark, a, b) >= kTextContrast) return {dark, a, b};
    return {white, darkenedForWhite(a), darkenedForWhite(b)};
}

QColor filledState(const FilledText& pair, bool down, bool hover) {
    if (!down && !hover) return pair.from;
    // Away from the ink: darker under white, lighter under dark ink.
    const bool white = pair.ink == QColor(Qt::white);
    const int amount = down ? 115 : 108;
    return white ? pair.from.darker(amount) : pair.from.lighter(amount);
}

std::array<QColor, 3> textSurfaces(bool dark) {
    return {token(Token::bg, dark), token(Token::surface, dark), token(Token::surface2, dark)};
}

QColor tintedText(const QColor& tint, const QColor& fill) {
    const QColor under = opaque(fill);
    // Toward black on a light fill, toward white on a dark one.
    const QColor toward = luminance(under) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    QColor c = opaque(tint);
    for (int step = 0; step < 60 && contrastRatio(c, under) < kTextContrast; ++step) c = mix(c, toward, 0.04);
    return c;
}

WindowGlow windowGlow(bool dark) {
    const double k = dark ? 1.0 : 0.55;
    return {0.3 * k, 0.2 * k};
}

QColor tintedText(const QColor& tint) {
    const bool dark = isDark();
    const WindowGlow glow = windowGlow(dark);
    const QColor bg = token(Token::bg, dark);
    const QColor underTint = over(withOpacity(opaque(tint), glow.tint), bg);
    QColor c = opaque(tint);
    for (const QColor& surface : textSurfaces(dark)) c = tintedText(c, surface);
    for (const QColor& window :
         {underTint, over(withOpacity(purple(), glow.purple), underTint), over(withOpacity(purple(), glow.purple), bg)})
        c = tintedText(c, window);
    return c;
}

QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    return mix(opaque(under), opaque(top), a);
}

const QColor& palette(PaletteColor c) {
    static const auto colors = [] {
        std::array<QColor, std::size(kPalette)> a;
        for (size_t i = 0; i < a.size(); ++i) a[i] = fromHex(kPalette[i]);
        return a;
    }();
    return colors[size_t(c)];
}

const QColor& blue() { return palette(PaletteColor::blue); }
const QColor& cyan() { return palette(PaletteColor::cyan); }
const QColor& purple() { return palette(PaletteColor::purple); }
const QColor& pink() { return palette(PaletteColor::pink); }
const QColor& orange() { return palette(PaletteColor::orange); }
const QColor& yellow() { return palette(PaletteColor::yellow); }
const QColor& green() { return palette(PaletteColor::green); }
const QColor& mint() { return palette(PaletteColor::mint); }
const QColor& red() { return palette(PaletteColor::red); }
const QColor& indigo() { return palette(PaletteColor::indigo); }
const QColor& lime() { return palette(PaletteColor::lime); }

TokenValues tokenValues(Token t) { return kTokens[size_t(t)]; }

QColor token(Token t, bool dark) {
    const auto& r = resolved();
    return dark ? r.dark[size_t(t)] : r.light[size_t(t)];
}

QColor token(Token t) { return token(t, isDark()); }

QColor bg() { return token(Token::bg); }
QColor surface() { return token(Token::surface); }
QColor surface2() { return token(Token::surface2); }
QColor line() { return token(Token::line); }
QColor border() { return token(Token::border); }
QColor muted() { return token(Token::muted); }
QColor accent() { return token(Token::accent); }
QColor iconTint() { return token(Token::iconTint); }
QColor data() { return token(Token::data); }
QColor ok() { return token(Token::ok); }
QColor warn() { return token(Token::warn); }
QColor bad() { return token(Token::bad); }

QColor text(bool dark) {
    static const QColor light = fromHex(0x14161F);
    static const QColor darkText = fromHex(0xECEEF6);
    return dark ? darkText : light;
}
QColor text() { return text(isDark()); }

bool isDark() { return g_dark.load(std::memory_order_relaxed); }
void setDark(bool dark) { g_dark.store(dark, std::memory_order_relaxed); }

}  // namespace Theme
