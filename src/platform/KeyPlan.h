#pragma once
// The one keystroke plan of the phone's input, shared by the X server's sink
// (ScreenInput) and the desktop portals' (PortalInput): which keysym types a
// character (libxkbcommon's table, so € is EuroSign and Cyrillic letters are
// their own keysyms, as keyboard layouts bind them), which keysym a name of
// the phone's key table stands for, which keys a modifier is held around,
// and the strokes a text becomes. The sinks differ only in how they press a
// keysym. Pure functions; any thread.

#include <QList>
#include <QString>
#include <QStringList>

namespace KeyPlan {

// One key press of a plan.
struct Stroke {
    quint32 keysym = 0;
    // InputEvent modifiers held around the key (a shortcut, a named key).
    int modifiers = 0;
    // true: a character to type whatever the layout (the X server's sink may
    // bind it to a spare key); false: the key that carries the keysym,
    // pressed as it is (Return, a shortcut's letter).
    bool character = false;
    // The key may take a modifier on its way to the window, one of
    // `modifiers` or one the desktop adds itself (the Shift of a capital):
    // not a lowercase letter or a space.
    bool modal = false;

    bool operator==(const Stroke&) const = default;
};

// The keysym that types `c`; 0 (none) for control characters, which type
// nothing, except tab (Tab) and line feed and carriage return (Return).
quint32 keysymFor(char32_t c);

// The keysym a key borrowed for `keysym`'s character is bound to, where the
// layout has no key for it: its Unicode keysym (0x01000000 + the code point).
// Toolkits decode the X protocol's old-style keysyms with tables of their own
// that disagree with libxkbcommon's and with each other (ㅋ, 「, box drawing,
// ‰, a Greek tonos taken for a dead key), and a Unicode keysym alike. Latin-1
// keysyms are their code points in every table, and keys (Tab, Return) keep
// their own: both are answered unchanged.
quint32 spareKeysym(quint32 keysym);

// The names of the phone's key table, and the keysym of one; 0 for any
// other name.
const QStringList& keyNames();
quint32 namedKeysym(const QString& name);

// The modifier keys of InputEvent modifiers, in pressing order: the phone's
// command key is Control here, as is its control key.
QList<quint32> modifierKeysyms(int modifiers);

// Whether `c` is typed on its key's first level on every layout, with no
// modifier: a lowercase letter or a space.
bool plainLevel(char32_t c);

// The keysym of `c` as a shortcut's key (Control-C and the like): the
// unshifted key of a US layout's letters, digits and punctuation; 0 when
// `c` is not one of them, lowercase.
quint32 shortcutKeysym(char32_t c);

// The strokes of a text typed with InputEvent `modifiers`, one user-perceived
// character after another: with modifiers, a shortcut character is its key
// with them held; a line break (LF, CR or CR LF) is Return with them held;
// every other character is each of its code points typed as itself, with no
// modifier held. Control characters type nothing.
QList<Stroke> forText(const QString& text, int modifiers);

}  // namespace KeyPlan
