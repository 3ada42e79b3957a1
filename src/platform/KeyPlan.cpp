#include "platform/KeyPlan.h"

#include "platform/InputEvent.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace KeyPlan {

namespace {

struct NamedKey {
    const char* name;
    quint32 keysym;
};

// The phone's key table, in the order the phone lists it.
constexpr NamedKey kNamedKeys[] = {
    {"return", XKB_KEY_Return},        {"tab", XKB_KEY_Tab},       {"space", XKB_KEY_space},
    {"delete", XKB_KEY_BackSpace},     {"escape", XKB_KEY_Escape}, {"left", XKB_KEY_Left},
    {"right", XKB_KEY_Right},          {"down", XKB_KEY_Down},     {"up", XKB_KEY_Up},
    {"forwardDelete", XKB_KEY_Delete}, {"home", XKB_KEY_Home},     {"end", XKB_KEY_End},
    {"pageUp", XKB_KEY_Prior},         {"pageDown", XKB_KEY_Next},
};

bool isLineBreak(char32_t c) { return c == U'\n' || c == U'\r'; }

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace

quint32 keysymFor(char32_t c) {
    if (c == U'\t') return XKB_KEY_Tab;
    if (isLineBreak(c)) return XKB_KEY_Return;
    // libxkbcommon turns the other control characters into keys (BackSpace,
    // Escape, Delete) or into Unicode keysyms no window types: text types text.
    if (isControl(c)) return 0;
    return xkb_utf32_to_keysym(uint32_t(c));
}

quint32 spareKeysym(quint32 keysym) {
    constexpr quint32 unicodeBase = 0x01000000;
    if (keysym < 0x100 || keysym >= unicodeBase) return keysym;
    const uint32_t c = xkb_keysym_to_utf32(keysym);
    if (c == 0 || isControl(char32_t(c))) return keysym;
    return unicodeBase + c;
}

const QStringList& keyNames() {
    static const QStringList names = [] {
        QStringList out;
        for (const NamedKey& k : kNamedKeys) out << QString::fromLatin1(k.name);
        return out;
    }();
    return names;
}

quint32 namedKeysym(const QString& name) {
    for (const NamedKey& k : kNamedKeys)
        if (name == QLatin1String(k.name)) return k.keysym;
    return 0;
}

QList<quint32> modifierKeysyms(int modifiers) {
    QList<quint32> out;
    auto add = [&out](quint32 sym) {
        if (!out.contains(sym)) out << sym;
    };
    if (modifiers & (InputEvent::cmd | InputEvent::ctrl)) add(XKB_KEY_Control_L);
    if (modifiers & InputEvent::shift) add(XKB_KEY_Shift_L);
    if (modifiers & InputEvent::alt) add(XKB_KEY_Alt_L);
    return out;
}

bool plainLevel(char32_t c) { return c == U' ' || QChar::isLower(c); }

quint32 shortcutKeysym(char32_t c) {
    const bool shortcut =
        (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || QStringView(u"-=[];',./`\\").contains(QChar(c));
    return shortcut ? quint32(c) : 0;  // ASCII: its own keysym
}

QList<Stroke> forText(const QString& text, int modifiers) {
    QList<Stroke> out;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end >= 0; end = graphemes.toNextBoundary()) {
        const QList<uint> points = QStringView(text).mid(start, end - start).toUcs4();
        start = end;
        if (points.isEmpty()) continue;
        const char32_t first = char32_t(points.first());
        if (modifiers && points.size() == 1) {
            if (const quint32 sym = shortcutKeysym(char32_t(QChar::toLower(first)))) {
                out << Stroke{sym, modifiers, false, true};
                continue;
            }
        }
        // CR LF is one character; either alone is one too.
        if (std::all_of(points.begin(), points.end(), [](uint p) { return isLineBreak(char32_t(p)); })) {
            out << Stroke{XKB_KEY_Return, modifiers, false, modifiers != 0};
            continue;
        }
        for (uint p : points)
            if (const quint32 sym = keysymFor(char32_t(p))) out << Stroke{sym, 0, true, !plainLevel(char32_t(p))};
    }
    return out;
}

}  // namespace KeyPlan
