#pragma once
// Every colour of the interface. Two kinds:
//  - palette colours: eleven fixed, opaque sRGB hues, the same in light and
//    dark; the gradient look takes its per-page hues from them;
//  - tokens: twelve adaptive colours with one value for light and one for
//    dark, used by both looks for backgrounds, surfaces, lines, secondary
//    text, the accent and the status colours.
//
// A token resolves against the appearance colours are drawn in right now
// (Theme::isDark()), which LookStore sets when it applies the user's choice of
// appearance; so a token read while painting always matches the window.
// Resolving is a flag read and a table lookup: cheap enough for every paint.

#include <QColor>
#include <QRgb>
#include <QString>
#include <array>

namespace Theme {

// ---- Palette -------------------------------------------------------------
// Each built once on first use and shared for the life of the process.
const QColor& blue();    // #3B82F6
const QColor& cyan();    // #22D3EE
const QColor& purple();  // #8B5CF6
const QColor& pink();    // #EC4899
const QColor& orange();  // #F59E0B
const QColor& yellow();  // #FACC15
const QColor& green();   // #22C55E
const QColor& mint();    // #2DD4BF
const QColor& red();     // #EF4444
const QColor& indigo();  // #6366F1
const QColor& lime();    // #84CC16

enum class PaletteColor { blue, cyan, purple, pink, orange, yellow, green, mint, red, indigo, lime };
inline constexpr std::array<PaletteColor, 11> allPaletteColors = {
    PaletteColor::blue,   PaletteColor::cyan,   PaletteColor::purple, PaletteColor::pink,
    PaletteColor::orange, PaletteColor::yellow, PaletteColor::green,  PaletteColor::mint,
    PaletteColor::red,    PaletteColor::indigo, PaletteColor::lime};
const QColor& palette(PaletteColor c);

// ---- Tokens --------------------------------------------------------------
enum class Token {
    bg,        // window background
    surface,   // card surface
    surface2,  // secondary fill: ring and bar tracks, chips, the flat icon badge
    line,      // chart grid lines and thin outlines
    border,    // card borders (drawn at reduced opacity)
    muted,     // secondary text: captions, subtitles, labels
    accent,    // the flat look's one accent; selected controls
    iconTint,  // icons in the flat look
    data,      // data series in the flat look
    ok,        // good state
    warn,      // caution state
    bad,       // critical state
};
inline constexpr std::array<Token, 12> allTokens = {Token::bg,     Token::surface, Token::surface2, Token::line,
                                                    Token::border, Token::muted,   Token::accent,   Token::iconTint,
                                                    Token::data,   Token::ok,      Token::warn,     Token::bad};

// The two 0xRRGGBB values of a token.
struct TokenValues {
    QRgb light;
    QRgb dark;
};
TokenValues tokenValues(Token t);

// A token in a given appearance (opaque), or in the current one.
QColor token(Token t, bool dark);
QColor token(Token t);

// The tokens by name, in the current appearance.
QColor bg();
QColor surface();
QColor surface2();
QColor line();
QColor border();
QColor muted();
QColor accent();
QColor iconTint();
QColor data();
QColor ok();
QColor warn();
QColor bad();

// Primary text (labels, values, titles): not a token of its own, the
// platform's label colour – near-black when light, near-white when dark.
QColor text();
QColor text(bool dark);

// ---- Appearance colours are drawn in ----------------------------------------
// True while the interface is drawn dark. LookStore keeps it in step with the
// applied appearance (the user's choice, or the desktop's when "auto").
bool isDark();
void setDark(bool dark);

// ---- Helpers -------------------------------------------------------------
// An opaque colour from 0xRRGGBB, each component the byte / 255.
QColor fromHex(QRgb rgb);
// The colour with its alpha multiplied by opacity (0…1, clamped).
QColor withOpacity(const QColor& c, qreal opacity);
// The relative luminance of an opaque colour (sRGB, 0 for black to 1 for white),
// and the contrast ratio of two such colours, from 1 to 21, as the web's
// accessibility guidelines define them: 3 is the least for large or bold text.
double luminance(const QColor& c);
double contrastRatio(const QColor& a, const QColor& b);
// The ink for text and symbols on an opaque fill: white where it reaches 4.5:1
// (the usual saturated tints keep their white label), otherwise whichever of
// white and the light appearance's near-black reads better.
QColor inkOn(const QColor& fill);
// A button's fill in the tint, on which inkOn reaches 4.5:1: the tint itself
// when it does, else the tint made darker, step by step, until white does.
QColor textFill(const QColor& tint);

// ---- Text and what it sits on ----------------------------------------------
// The theme hands out text colours as pairs with the fill they are read on,
// and every pair reaches 4.5:1 (the web's figure for text) in both
// appearances, whatever tint it is asked for: views take their text colours
// from here instead of pairing a tint with a fill themselves.
//
// Text on a control filled with a tint, or with a gradient from one tint to
// another (a selected chip, a filled button): the ink, and the fill's two ends
// (the same colour twice for a plain fill), darkened where white needs it.
struct FilledText {
    QColor ink;
    QColor from;
    QColor to;
};
FilledText filled(const QColor& tint);
FilledText filled(const QColor& from, const QColor& to);
// The fill of a filled control under the pointer or pressed: the ink keeps its contrast.
QColor filledState(const FilledText& pair, bool down, bool hover);
// The surfaces text lies on in an appearance: the window, a card, the
// secondary fill. Tinted text is measured against each.
std::array<QColor, 3> textSurfaces(bool dark);
// The strongest washes a window's backdrop lays under text in the gradient
// look (Aurora paints them): the page's tint from one corner, purple from the
// other, each as opaque as this at its centre.
struct WindowGlow {
    double tint;
    double purple;
};
WindowGlow windowGlow(bool dark);
// Text in a tint's hue: the tint, drawn toward the appearance's text colour
// until it reads on `fill` (opaque), or on every text surface of the
// appearance in force, a window under its page's glows in that tint included.
QColor tintedText(const QColor& tint, const QColor& fill);
QColor tintedText(const QColor& tint);
// `top` (which may be translucent) painted over the opaque `under`.
QColor over(const QColor& top, const QColor& under);

// A colour's text form for tests and logs: "#RRGGBB" (alpha ignored).
inline QString hexName(const QColor& c) { return c.name(QColor::HexRgb).toUpper(); }

}  // namespace Theme
