#pragma once
// The viewing phone's pointer, scroll, key and text events, sent to a Wayland
// desktop through the RemoteDesktop portal session that also shares the
// screen (PortalSession). The rules are the X11 path's: positions land on the
// shared monitor, a multiple click sends the clicks the desktop has not seen
// yet, a wheel notch is notchPixels of scrolling, text is typed as keysyms
// (KeyPlan's strokes; the keymap is never changed), modifiers are held
// only around a shortcut, and releaseAll() lets go of whatever is still down.
//
// Every Notify* call waits for the portal's answer before the next is sent
// (the portal may handle calls in parallel, and input must stay in order),
// on the session's connection (QDBusConnection may be used from any thread).
// A sink whose calls are handled in the order sent (GNOME's own session,
// MutterInput) sends a key's press without waiting for its answer, so that
// its release follows at once: GNOME's windows repeat a key whose release
// comes later than the desktop's repeat delay (500 ms by default), and on a
// busy machine one answer alone can take that long.
// A key that may take a modifier (a shortcut, a character that is not a
// lowercase letter or a space) is typed with a pause before its press and
// between its press and its release; see settle(). Such text takes a few
// tenths of a second longer, and the thread waits meanwhile. On GNOME, the
// modifier of a shortcut, of a capital letter, and of any character the
// layout in use has on its Shift or AltGr level (layoutLevels()) is pressed
// here rather than by the desktop, and held while the keys under it reach the
// window; the keys themselves are pressed and released at once (see
// gnomeTap()). Only a character of an unknown layout's level is still held,
// for at most a third of the repeat delay.
// GNOME's new virtual devices drop the first events they get: the first tap
// or the first characters of every new session went missing. So, where
// GNOME's idle monitor is on the bus (asked of the bus: a busy shell may not
// answer in time), each device is primed with a harmless event (a Control
// tap; a motion to where the pointer's first event goes) and GNOME is
// watched until it has handled it (its idle time starts again; a question
// left unanswered tells nothing); one not handled within primeWaitMs
// (longer while the desktop answers slowly) is sent again, primeAttempts
// times at most. prepare() primes the keyboard on a thread of its own as
// soon as the session has started, while the phone is still getting its
// first picture; the first key waits only while that is still going on, and
// primes once more should GNOME not have been seen handling it. The pointer
// (and, without prepare(), the keyboard) is primed before its first event: a
// motion at the session's start would make the stream's first buffer one of
// the pointer alone.
//
// One thread at a time: the screen server's input thread.

#include "platform/InputSink.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

struct InputEvent;

// Not final: MutterInput sends the same events through GNOME's own session.
// The destructor's releaseAll() reaches only this class's notify(), so a
// derived class releases in its own destructor first (MutterInput does), and
// the base then finds nothing held.
class PortalInput : public InputSink {
public:
    struct Target {
        QString session;   // the portal session's object path
        quint32 node = 0;  // the shared monitor's PipeWire node
        QSize size;        // the monitor in stream coordinates
        uint devices = 0;  // PortalSession::keyboard | pointer, as granted
    };

    PortalInput(QDBusConnection bus, Target target);
    ~PortalInput() override;
    PortalInput(const PortalInput&) = delete;
    PortalInput& operator=(const PortalInput&) = delete;

    // A locked screen cannot be controlled: events are dropped while this answers true.
    void setLocked(std::function<bool()> locked) override { m_locked = std::move(locked); }
    // Milliseconds of a steady clock; tests pass their own.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // How the thread waits `ms` milliseconds for the desktop (see settle());
    // tests pass their own.
    void setPause(std::function<void(int ms)> pause) { m_pause = std::move(pause); }
    // The stream's size, when the portal did not give the monitor's.
    void setStreamSize(QSize size);
    // One of the desktop's settings as GNOME's `gsettings get` prints it
    // ("uint32 500", "[('xkb', 'de')]"); empty when unknown. Before prepare().
    using SettingReader = std::function<QString(const QString& schema, const QString& key)>;
    void setSettingReader(SettingReader read) { m_readSetting = std::move(read); }
    // The shift level (0: none, 1: Shift, 2: AltGr) at which GNOME finds each
    // keysym on the keyboard layout in use, as libxkbcommon builds it from
    // the desktop's settings: the first key that has it, its lowest level.
    // Empty when the layout is unknown (not an XKB layout, no settings).
    static QHash<quint32, int> layoutLevels(const SettingReader& read);
    // The session ended: nothing more is sent (any thread).
    void stop() { m_stopped = true; }

    void handle(const InputEvent& event) override;
    // Releases every button and key that the events left held down.
    void releaseAll() override;
    void abandon() override { stop(); }
    // Once, before the sink is handed to the input thread (any thread):
    // primes GNOME's devices and reads its key repeat delay on a thread of
    // its own (see above).
    void prepare();

    static constexpr int btnLeft = 0x110, btnRight = 0x111, btnMiddle = 0x112;
    static constexpr int notchPixels = 40;     // pixels of one wheel notch
    static constexpr int doubleClickMs = 400;  // within this, clicks count as one multiple click
    // The settle time: at least settleFloorMs, more on a desktop that answers
    // slowly (settleRttFactor times its slowest recent answer), at most
    // settleCapMs: a key held longer than the desktop's repeat delay (GNOME's
    // default is 500 ms) would repeat in the window.
    static constexpr int settleFloorMs = 60;
    static constexpr int settleRttFactor = 3;
    static constexpr int settleCapMs = 300;
    // On GNOME, the wait for the keys before a modifier (and under a held
    // modifier) to reach the window: waitRttFactor times the slowest recent
    // answer, settleFloorMs at least, waitCapMs at most. Nothing is held
    // down meanwhile but modifiers, which never repeat.
    static constexpr int waitRttFactor = 8;
    static constexpr int waitCapMs = 1500;
    // GNOME's key repeat delay when its settings cannot be read; a key the
    // desktop shifts itself is held for at most a third of the delay.
    static constexpr int defaultRepeatDelayMs = 500;
    static constexpr int primeWaitMs = 500;
    static constexpr int primeAttempts = 3;
    static constexpr int primeSettleMs = 300;
    static constexpr int quietMs = 100;

private:
    bool pointerAllowed() const;
    bool keyboardAllowed() const;
    void motion(double fx, double fy);
    void button(int b, bool down);
    void down(int b, int n);
    void up(int b);
    void scroll(double dx, double dy);
    // `modal`: the key may take a modifier, sent by us or by the desktop.
    void tap(quint32 keysym, int modifiers, bool modal);
    // tap() on GNOME: a capital letter is Shift (held here) with its
    // lowercase key; a shortcut's modifiers stay down over the keys that
    // follow with the same modifiers, until releaseModifiers().
    void gnomeTap(quint32 keysym, int modifiers, bool modal);
    // Releases the modifiers gnomeTap() holds, once the keys under them had
    // waitMs() to reach the window.
    void releaseModifiers();
    // `answered`: false sends the press of a sink whose calls are handled in
    // order without waiting for its answer.
    void key(quint32 keysym, bool down, bool answered = true);
    void text(const QString& s, int modifiers);
    // Waits until the last key press has had settleMs() to reach the window
    // (a release that comes late does no harm: the window types on presses).
    // GNOME 43 passes each key through the input method (IBus) and on to the
    // window only once it answers, but tells the window of a modifier change
    // as soon as the next key arrives: keys sent back to back overtake their
    // modifiers, so a capital's Shift (which GNOME presses and releases
    // itself, around the key) is already released when the window sees the
    // key. A modifier's press therefore waits until the keys before it have
    // arrived, and its key's release until the key has.
    void settle();
    int settleMs() const;
    int waitMs() const;
    // Waits until `ms` have passed since the last key press.
    void waitSincePress(int ms);
    // How long a key the desktop shifts itself is held on GNOME.
    int holdMs() const;
    void sleep(int ms);
    bool gnome() const { return m_gnome.value_or(false); }
    // Whether GNOME's idle monitor is on the bus, decided once the bus has
    // answered; false until then.
    bool onGnome();
    qint64 now() const;
    // Primes a device (see above) unless it was, `attempts` times at most;
    // false when GNOME was not seen handling it.
    bool prime(bool& primed, const char* device, int attempts, const std::function<void()>& send);
    bool primeKeyboard(int attempts = primeAttempts);
    // The pointer is primed with a motion to where its first event goes.
    bool primePointer(double fx, double fy, int attempts = primeAttempts);
    // What prepare() does on its thread.
    void prepareNow();
    // Waits until prepare()'s thread is done.
    void waitPrepared();
    // GNOME's key repeat delay from its settings; none when unknown.
    static std::optional<int> readRepeatDelay(const SettingReader& read);
    // GNOME's own tool's answer.
    static QString gsettings(const QString& schema, const QString& key);
    // GNOME's idle time in milliseconds; none without its idle monitor.
    std::optional<qint64> idleMs();
    // Waits until an event sent at `sentMs` was handled, at most
    // primeWaitMs; false when it was not.
    bool waitHandled(qint64 sentMs);
    // Waits until GNOME has handled no event for quietMs, waitMs() at most.
    void waitQuiet();

protected:
    // Sends one Notify* call, its arguments as the portal takes them after
    // the session and options: motion (u node, d x, d y), button (i, u state),
    // discrete axis (u axis, i steps), keysym (i keysym, u state).
    virtual void notify(const QString& method, const QVariantList& args);
    // Sends `msg` and waits for its answer, within a bound, timing the round trip.
    void callInOrder(const QDBusMessage& msg);
    const Target& target() const { return m_target; }
    QDBusConnection& bus() { return m_bus; }
    // Whether the calls this sink sends are handled one after another in
    // the order sent (they then need not wait for each other's answers).
    virtual bool handledInOrder() const { return false; }
    // Ends prepare()'s thread; a derived class whose notify() it may be
    // calling ends it in its own destructor first.
    void finishPreparing();

private:
    QDBusConnection m_bus;
    Target m_target;
    std::function<bool()> m_locked;
    std::function<qint64()> m_clock;
    std::function<void(int)> m_pause;
    std::atomic<bool> m_stopped = false;
    QList<int> m_heldButtons;
    QList<quint32> m_heldKeys;
    int m_clickButton = 0;  // the last completed click and how many followed quickly
    int m_clicks = 0;
    qint64 m_lastUpMs = -1;
    double m_carryX = 0, m_carryY = 0;
    qint64 m_lastPressMs = -1;       // when the last key press was answered
    bool m_pressUnanswered = false;  // it went without waiting, and no call after it was answered yet
    bool m_keyboardPrimed = false;
    bool m_pointerPrimed = false;
    std::optional<bool> m_gnome;     // GNOME's idle monitor is on the bus
    qint64 m_slowestUs = 0;          // the slowest recent answer, fading by an eighth a call
    bool m_sendOnly = false;         // the next call goes without waiting for its answer
    QList<quint32> m_modifiersHeld;  // gnomeTap()'s, in pressing order
    int m_repeatDelayMs = defaultRepeatDelayMs;
    SettingReader m_readSetting;
    QHash<quint32, int> m_levels;  // layoutLevels(), once prepared
    bool m_primedAhead = false;    // prepare() ran: the first event primes once at most
    bool m_preparingNow = false;   // prepare()'s thread is priming
    std::thread m_preparing;
    std::mutex m_prepareLock;
    std::condition_variable m_prepared;
    bool m_prepareRunning = false;
    std::atomic<bool> m_quitting = false;
};
