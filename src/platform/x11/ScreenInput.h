#pragma once
// The viewing phone's pointer, scroll, key and text events, posted to the X
// server through XTest on a Display of our own. Used on the screen server's
// input thread only (InputQueue). Events arrive already decoded and bounded
// (InputEvent); text becomes keysyms by KeyPlan.
//
// Characters that the keyboard map lacks are typed on borrowed keycodes: the
// empty ones of the map, each holding up to four characters on its levels
// (Shift and, where the map has it, the third-level key choose them). A
// client decodes a key event with the map it holds when it reads the event,
// and that is the server's map as it stands then: a busy client reads late,
// and a level bound to another character meanwhile gives it that character
// (or nothing, once emptied). So a borrowed level keeps its character until
// nothing was typed with it for quietMs, long enough for a client that falls
// seconds behind; new characters take the levels quiet the longest (empty
// ones first), so levels rotate over every borrowed keycode before one is
// bound again. Text is typed in stretches that fit the borrowed levels, and
// each stretch that needs new characters changes the map once (one request
// over the keys it touches), so a window manager is told of a handful of
// changes, not one per character. The keycodes are emptied again quietMs
// after typing ends (a timer of the thread that typed). A text that needs
// more new characters than quiet levels waits for levels to become quiet,
// and a multiple click is spaced: both hold the input thread only.

#include "platform/InputEvent.h"
#include "platform/InputSink.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

typedef struct _XDisplay Display;

class ScreenInput final : public InputSink {
public:
    struct Options {
        QString display;      // empty: $DISPLAY
        int spareKeys = 256;  // empty keycodes borrowed at most (all of them by default)
        // How long a client gets to read keys typed on a borrowed level
        // before that level types another character; also how long after
        // the last typed key the borrowed keycodes are given back.
        int quietMs = 15000;
        bool fourLevels = true;  // use the third-level key where the map has one
    };
    explicit ScreenInput(const QString& display = {});
    explicit ScreenInput(Options options);
    ~ScreenInput() override;
    ScreenInput(const ScreenInput&) = delete;
    ScreenInput& operator=(const ScreenInput&) = delete;

    // A locked screen cannot be controlled: events are dropped while this answers true.
    void setLocked(std::function<bool()> locked) override { m_locked = std::move(locked); }

    void handle(const InputEvent& event) override;
    // Releases every button and key that the events left held down.
    void releaseAll() override;
    // A text waiting for quiet levels types no more of its new characters.
    void abandon() override;

    // The primary monitor on the root window; empty without a display.
    QRect bounds();
    // Our own Display, opened on first use; null when none can be opened.
    Display* display();
    // Characters one keyboard map can hold on the borrowed keycodes.
    int borrowedCapacity() const { return int(m_slots.size()); }
    // Empties every borrowed keycode now (one map change) when any holds a character.
    void giveBack();
    // Changes of the keyboard map sent so far (each one request).
    int keymapChanges() const { return m_keymapChanges; }

    static constexpr int notchPixels = 40;     // pixels of one wheel notch
    static constexpr int doubleClickMs = 400;  // within this, clicks count as one multiple click
    // A made-up click of a multiple click is held and spaced as a person's:
    // a window manager that grabs the button replays a press to the window
    // only after it has handled it, and drops a second press that comes
    // before then. Both together stay well inside any double-click time.
    static constexpr int clickHoldMs = 40;
    static constexpr int clickGapMs = 60;
    // A key with modifiers (a named key's, a shortcut's): the key comes
    // chordPressMs after its modifiers, is held chordKeyHoldMs, and the
    // modifiers are let go chordReleaseMs after it, the time a window
    // manager gets to take the keyboard for a chord it binds.
    static constexpr int chordPressMs = 30;
    static constexpr int chordKeyHoldMs = 60;
    static constexpr int chordReleaseMs = 150;

private:
    // One key press of typed text.
    struct Stroke {
        enum Kind { tap, key, borrowed } kind = tap;
        unsigned long sym = 0;  // tap, borrowed: the keysym
        unsigned keycode = 0;   // key: a key of the map
        bool shifted = false;   // key: the second level
        int mods = 0;           // tap: InputEvent modifiers held
    };
    // One level of a borrowed keycode.
    struct Slot {
        unsigned keycode = 0;
        int level = 0;          // 0..3: none, Shift, third level, both
        unsigned long sym = 0;  // the character bound; 0: none
        qint64 typedAt = -1;    // when the server had its last key (steady ms); -1: never
        bool unsynced = false;  // typed since the last XSync
    };

    void move(double fx, double fy);
    // Posts a button event no sooner than `notBeforeMs` (steady clock) and
    // answers when it happens.
    qint64 button(int b, bool down, qint64 notBeforeMs);
    void down(int b, int n);
    void up(int b);
    void scroll(double dx, double dy);
    void tapKeysym(unsigned long keysym, int mods);
    // Posts a key event `delayMs` after the server posted our previous request.
    void keyEvent(unsigned kc, bool down, int delayMs = 0);
    void text(const QString& s, int mods);
    QList<Stroke> strokesFor(const QString& s, int mods);
    void type(const QList<Stroke>& strokes);
    bool bindAll(const QSet<unsigned long>& syms);
    // Writes what the slots hold into the keycodes given, in one request.
    void writeKeys(const QSet<unsigned>& keycodes);
    void findLevels();
    void scheduleGiveBack();
    void sync();

    Options m_o;
    Display* m_dpy = nullptr;
    bool m_tried = false;
    QRect m_bounds;
    std::function<bool()> m_locked;
    int m_pressed = 0;  // button of the last "down"
    QSet<int> m_heldButtons;
    QSet<unsigned> m_heldKeys;
    int m_clickButton = 0;  // the last completed click and how many followed quickly
    int m_clicks = 0;
    // When the server posts the last button event, the last press and the
    // last release of a click (steady ms).
    qint64 m_buttonAtMs = 0;
    qint64 m_downMs = 0;
    qint64 m_lastUpMs = -1;
    double m_carryX = 0, m_carryY = 0;
    QList<unsigned> m_spares;           // borrowed keycodes
    QList<Slot> m_slots;                // their levels
    QHash<unsigned long, int> m_bound;  // keysym -> index of the slot holding it
    int m_typeIndex = 1;                // the key type of borrowed keycodes (two or four levels)
    unsigned m_level3Key = 0;           // the third-level key when four levels are used
    std::unique_ptr<QTimer> m_giveBackTimer;
    int m_keymapChanges = 0;
    // Waiting for quiet levels ends early once the sink is abandoned.
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    bool m_abandoned = false;  // guarded by m_waitLock
};
