#include "platform/x11/ScreenInput.h"

#include "platform/KeyPlan.h"
#include "platform/x11/X11Util.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ScreenInput::ScreenInput(const QString& display) : ScreenInput(Options{display}) {}
ScreenInput::ScreenInput(Options options) : m_o(std::move(options)) {}

ScreenInput::~ScreenInput() {
    m_giveBackTimer.reset();
    if (!m_dpy) return;
    releaseAll();
    giveBack();
    XSync(m_dpy, False);
    XCloseDisplay(m_dpy);
}

Display* ScreenInput::display() {
    if (!m_dpy && !m_tried) {
        m_tried = true;
        const QByteArray name = m_o.display.toLocal8Bit();
        m_dpy = XOpenDisplay(m_o.display.isEmpty() ? nullptr : name.constData());
        if (!m_dpy) return nullptr;
        X11Util::installErrorHandler();
        int ev, err, major, minor;
        if (!XTestQueryExtension(m_dpy, &ev, &err, &major, &minor)) {
            XCloseDisplay(m_dpy);
            m_dpy = nullptr;
            return nullptr;
        }
        int minKc = 0, maxKc = 0, per = 0;
        XDisplayKeycodes(m_dpy, &minKc, &maxKc);
        KeySym* map = XGetKeyboardMapping(m_dpy, KeyCode(minKc), maxKc - minKc + 1, &per);
        // The lowest keycode stands for no key at all on evdev keyboards, and
        // some toolkits drop its events.
        for (int kc = minKc + 1; map && kc <= maxKc; ++kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(kc - minKc) * per + i] == NoSymbol;
            if (empty) m_spares << unsigned(kc);
        }
        if (map) XFree(map);
        while (m_spares.size() > std::max(m_o.spareKeys, 0)) m_spares.removeFirst();
        findLevels();
    }
    return m_dpy;
}

void ScreenInput::findLevels() {
    // Four levels need a key type chosen by Shift and by the modifier that
    // the map's third-level key sets, and by nothing else (so Num Lock or
    // Caps Lock leave it alone); without one, Shift alone gives two.
    int levels = 2;
    m_typeIndex = XkbTwoLevelIndex;
    m_level3Key = 0;
    const KeyCode level3 = XKeysymToKeycode(m_dpy, XK_ISO_Level3_Shift);
    const unsigned level3Mask = level3 ? XkbKeysymToModifiers(m_dpy, XK_ISO_Level3_Shift) : 0;
    const bool usable = m_o.fourLevels && level3Mask && !(level3Mask & ShiftMask);
    if (XkbDescPtr xkb = usable ? XkbGetMap(m_dpy, XkbKeyTypesMask, XkbUseCoreKbd) : nullptr) {
        for (int i = 0; xkb->map && i < xkb->map->num_types && levels == 2; ++i) {
            const XkbKeyTypeRec& t = xkb->map->types[i];
            if (t.num_levels != 4 || t.mods.mask != (ShiftMask | level3Mask)) continue;
            int found = 0;
            for (int e = 0; e < t.map_count; ++e) {
                const XkbKTMapEntryRec& m = t.map[e];
                const unsigned want = m.level == 1 ? ShiftMask : m.level == 2 ? level3Mask : ShiftMask | level3Mask;
                if (m.active && m.level >= 1 && m.mods.mask == want) ++found;
            }
            if (found == 3) {
                levels = 4;
                m_typeIndex = i;
                m_level3Key = level3;
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
    }
    m_slots.clear();
    for (unsigned kc : std::as_const(m_spares))
        for (int level = 0; level < levels; ++level) m_slots << Slot{kc, level};
}

QRect ScreenInput::bounds() {
    if (m_bounds.isEmpty() && display()) m_bounds = X11Util::primaryMonitor(m_dpy);
    return m_bounds;
}

void ScreenInput::handle(const InputEvent& e) {
    // XTest would type into the locker's password field.
    if (m_locked && m_locked()) return;
    if (!display()) return;
    const int b = e.right ? 3 : 1;
    switch (e.type) {
    case InputEvent::Type::move:
    case InputEvent::Type::drag:  // a held button turns the motion into a drag
        move(e.x, e.y);
        break;
    case InputEvent::Type::down:
        move(e.x, e.y);
        down(b, e.clicks);
        break;
    case InputEvent::Type::up:
        move(e.x, e.y);
        up(b);
        break;
    case InputEvent::Type::scroll: scroll(e.dx, e.dy); break;
    case InputEvent::Type::key:
        if (const unsigned long sym = KeyPlan::namedKeysym(e.key)) tapKeysym(sym, e.modifiers);
        break;
    case InputEvent::Type::text: text(e.text, e.modifiers); break;
    }
    // Processed before the next event, so an "up" never overtakes its "down"
    // on the way to another client's connection.
    sync();
}

void ScreenInput::sync() {
    XSync(m_dpy, False);
    const qint64 now = steadyMs();
    bool typed = false;
    for (Slot& slot : m_slots) {
        if (!slot.unsynced) continue;
        slot.unsynced = false;
        slot.typedAt = now;
        typed = true;
    }
    if (typed) scheduleGiveBack();
}

void ScreenInput::scheduleGiveBack() {
    if (!QCoreApplication::instance()) return;
    if (!m_giveBackTimer) {
        m_giveBackTimer = std::make_unique<QTimer>();
        m_giveBackTimer->setSingleShot(true);
        m_giveBackTimer->callOnTimeout([this] { giveBack(); });
    }
    m_giveBackTimer->start(m_o.quietMs);
}

void ScreenInput::giveBack() {
    if (!m_dpy) return;
    QSet<unsigned> keys;
    for (Slot& slot : m_slots) {
        if (slot.unsynced) return;  // typed but not yet known to have arrived: not over
        if (slot.sym) keys.insert(slot.keycode);
        slot.sym = 0;
        slot.typedAt = -1;
    }
    m_bound.clear();
    writeKeys(keys);
    XFlush(m_dpy);
}

void ScreenInput::writeKeys(const QSet<unsigned>& keycodes) {
    if (keycodes.isEmpty()) return;
    // The whole range between the lowest and the highest key goes in one
    // request; the keys in between are written back as the server holds
    // them, so only the borrowed ones change.
    XkbDescPtr xkb = XkbGetMap(m_dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb || !xkb->map) {
        if (xkb) XkbFreeKeyboard(xkb, 0, True);
        return;
    }
    const int width = m_level3Key ? 4 : 2;
    unsigned lo = 255, hi = 0;
    for (unsigned kc : keycodes) {
        KeySym syms[4] = {NoSymbol, NoSymbol, NoSymbol, NoSymbol};
        bool any = false;
        for (const Slot& slot : std::as_const(m_slots))
            if (slot.keycode == kc && slot.sym) {
                syms[slot.level] = slot.sym;
                any = true;
            }
        XkbSymMapRec& map = xkb->map->key_sym_map[kc];
        if (!any) {
            XkbResizeKeySyms(xkb, int(kc), 0);
            map.group_info = 0;
            map.kt_index[0] = XkbOneLevelIndex;
            map.width = 1;
        } else {
            KeySym* out = XkbResizeKeySyms(xkb, int(kc), width);
            if (!out) continue;
            map.group_info = XkbSetNumGroups(0, 1);
            map.kt_index[0] = (unsigned char)m_typeIndex;
            map.width = (unsigned char)width;
            std::copy(syms, syms + width, XkbKeySymsPtr(xkb, kc));
        }
        lo = std::min(lo, kc);
        hi = std::max(hi, kc);
    }
    if (lo <= hi) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = KeyCode(lo);
        changes.num_key_syms = (unsigned char)(hi - lo + 1);
        XkbChangeMap(m_dpy, xkb, &changes);
        ++m_keymapChanges;
    }
    XkbFreeKeyboard(xkb, 0, True);
}

void ScreenInput::move(double fx, double fy) {
    const QRect r = bounds();
    fx = std::clamp(fx, 0.0, 1.0);
    fy = std::clamp(fy, 0.0, 1.0);
    const int px = std::min(r.x() + int(r.width() * fx), r.right());
    const int py = std::min(r.y() + int(r.height() * fy), r.bottom());
    XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), px, py, CurrentTime);
}

qint64 ScreenInput::button(int b, bool isDown, qint64 notBeforeMs) {
    // The delay is the server's: it holds our later requests back, not this
    // thread, so it counts from where the earlier delays end.
    const qint64 start = std::max(steadyMs(), m_buttonAtMs);
    const qint64 delay = std::max<qint64>(0, notBeforeMs - start);
    XTestFakeButtonEvent(m_dpy, unsigned(b), isDown ? True : False, delay > 0 ? Time(delay) : CurrentTime);
    if (isDown)
        m_heldButtons.insert(b);
    else
        m_heldButtons.remove(b);
    m_buttonAtMs = start + delay;
    return m_buttonAtMs;
}

void ScreenInput::down(int b, int n) {
    // The toolkit counts quick clicks itself: send the clicks it has not
    // seen yet, never more than n in all.
    const bool follows = m_lastUpMs >= 0 && steadyMs() - m_lastUpMs <= doubleClickMs && m_clickButton == b;
    const int seen = follows ? m_clicks : 0;
    qint64 at = follows ? m_lastUpMs + clickGapMs : 0;
    for (int i = seen; i < n - 1; ++i) {
        const qint64 pressed = button(b, true, at);
        at = button(b, false, pressed + clickHoldMs) + clickGapMs;
    }
    m_clicks = std::max(seen, n - 1);
    m_clickButton = b;
    m_downMs = button(b, true, at);
    m_pressed = b;
}

void ScreenInput::up(int b) {
    if (m_heldButtons.contains(b)) {
        m_lastUpMs = button(b, false, m_downMs + clickHoldMs);
        ++m_clicks;  // the down decided which sequence this click belongs to
    }
    m_pressed = 0;
}

void ScreenInput::scroll(double dx, double dy) {
    const QRect r = bounds();
    auto pixels = [](double v) { return double(int(std::clamp(v, -4000.0, 4000.0))); };
    m_carryY += pixels(r.height() * dy);
    m_carryX += pixels(r.width() * dx);
    auto notches = [this](double& carry, int positive, int negative) {
        const int n = int(carry / notchPixels);
        carry -= n * notchPixels;
        for (int i = 0; i < std::abs(n); ++i) {
            XTestFakeButtonEvent(m_dpy, unsigned(n > 0 ? positive : negative), True, CurrentTime);
            XTestFakeButtonEvent(m_dpy, unsigned(n > 0 ? positive : negative), False, CurrentTime);
        }
    };
    notches(m_carryY, 4, 5);
    notches(m_carryX, 6, 7);
}

void ScreenInput::keyEvent(unsigned kc, bool isDown, int delayMs) {
    XTestFakeKeyEvent(m_dpy, kc, isDown ? True : False, delayMs > 0 ? Time(delayMs) : CurrentTime);
    if (isDown)
        m_heldKeys.insert(kc);
    else
        m_heldKeys.remove(kc);
}

void ScreenInput::tapKeysym(unsigned long keysym, int mods) {
    const KeyCode kc = XKeysymToKeycode(m_dpy, keysym);
    if (!kc) return;
    QList<unsigned> modCodes;
    for (quint32 sym : KeyPlan::modifierKeysyms(mods)) {
        const KeyCode mc = XKeysymToKeycode(m_dpy, sym);
        if (mc && !modCodes.contains(mc)) modCodes << mc;
    }
    if (modCodes.isEmpty()) {
        keyEvent(kc, true);
        keyEvent(kc, false);
        return;
    }
    // A chord is pressed as a person presses it: a window manager that binds
    // it (Alt+Tab) takes the keyboard only once it has read the key's press,
    // and a modifier let go before then reaches the window instead, so the
    // manager waits for a release that never comes (its switcher stays
    // open). The waits are the server's: it holds our later requests back.
    for (unsigned mc : modCodes) keyEvent(mc, true);
    keyEvent(kc, true, chordPressMs);
    keyEvent(kc, false, chordKeyHoldMs);
    bool first = true;
    for (auto it = modCodes.rbegin(); it != modCodes.rend(); ++it) {
        keyEvent(*it, false, first ? chordReleaseMs : 0);
        first = false;
    }
}

QList<ScreenInput::Stroke> ScreenInput::strokesFor(const QString& s, int mods) {
    int minKc = 0, maxKc = 0;
    XDisplayKeycodes(m_dpy, &minKc, &maxKc);
    const QSet<unsigned> borrowed(m_spares.begin(), m_spares.end());
    // The key and level that type a keysym in the first group. Borrowed keys
    // are left out: what they hold is ours to track, and our own copy of
    // the map may not show their latest binding yet.
    auto find = [&](unsigned long sym, Stroke& st) {
        for (int level = 0; level < 2; ++level)
            for (int k = minKc; k <= maxKc; ++k)
                if (!borrowed.contains(unsigned(k)) && XkbKeycodeToKeysym(m_dpy, KeyCode(k), 0, level) == sym) {
                    st.keycode = unsigned(k);
                    st.shifted = level == 1;
                    return true;
                }
        return false;
    };
    QList<Stroke> out;
    for (const KeyPlan::Stroke& planned : KeyPlan::forText(s, mods)) {
        if (!planned.character) {
            out << Stroke{Stroke::tap, planned.keysym, 0, false, planned.modifiers};
            continue;
        }
        Stroke st;
        const unsigned long spare = KeyPlan::spareKeysym(planned.keysym);
        if (find(planned.keysym, st) || (spare != planned.keysym && find(spare, st))) {
            st.kind = Stroke::key;
        } else {
            st.kind = Stroke::borrowed;
            st.sym = spare;
        }
        out << st;
    }
    return out;
}

void ScreenInput::text(const QString& s, int mods) {
    const QList<Stroke> strokes = strokesFor(s, mods);
    // Caps Lock would turn every letter of a borrowed key into a capital
    // (Xlib applies it to a key whose type does not use it), so it is let
    // go while the text is typed and put back after.
    XkbStateRec state{};
    XkbGetState(m_dpy, XkbUseCoreKbd, &state);
    const bool caps = state.locked_mods & LockMask;
    if (caps) XkbLockModifiers(m_dpy, XkbUseCoreKbd, LockMask, 0);
    // Stretches that need no more borrowed keys than there are, each typed
    // once its keys are bound.
    QList<Stroke> stretch;
    QSet<unsigned long> needed;
    auto flush = [&] {
        if (bindAll(needed)) type(stretch);
        stretch.clear();
        needed.clear();
    };
    for (const Stroke& st : strokes) {
        if (st.kind == Stroke::borrowed && !needed.contains(st.sym)) {
            if (m_slots.isEmpty()) continue;  // nothing to type it with
            if (needed.size() == m_slots.size()) flush();
            needed.insert(st.sym);
        }
        stretch << st;
    }
    flush();
    if (caps) XkbLockModifiers(m_dpy, XkbUseCoreKbd, LockMask, LockMask);
}

bool ScreenInput::bindAll(const QSet<unsigned long>& syms) {
    QList<unsigned long> missing;
    for (unsigned long sym : syms)
        if (!m_bound.contains(sym)) missing << sym;
    if (missing.isEmpty()) return true;
    // Empty levels first, then the least recently typed that hold nothing
    // this stretch needs.
    QList<int> take;
    for (int i = 0; i < m_slots.size(); ++i)
        if (!m_slots[i].sym || !syms.contains(m_slots[i].sym)) take << i;
    if (take.size() < missing.size()) return false;
    std::stable_sort(take.begin(), take.end(), [this](int a, int b) {
        const Slot &x = m_slots[a], &y = m_slots[b];
        if (bool(x.sym) != bool(y.sym)) return !x.sym;
        return x.typedAt < y.typedAt;
    });
    take = take.mid(0, missing.size());
    // Keys typed on them may still wait in a client's queue: it reads them
    // with the binding they were typed with only while that binding lasts.
    bool recent = false;
    for (int i : std::as_const(take)) recent = recent || m_slots[i].unsynced;
    if (recent) sync();
    qint64 until = 0;
    for (int i : std::as_const(take))
        if (m_slots[i].sym && m_slots[i].typedAt >= 0) until = std::max(until, m_slots[i].typedAt + m_o.quietMs);
    if (const qint64 wait = until - steadyMs(); wait > 0) {
        std::unique_lock g(m_waitLock);
        if (m_wake.wait_for(g, std::chrono::milliseconds(wait), [this] { return m_abandoned; })) return false;
    }
    QSet<unsigned> keys;
    for (int n = 0; n < take.size(); ++n) {
        Slot& slot = m_slots[take[n]];
        if (slot.sym) m_bound.remove(slot.sym);
        slot.sym = missing[n];
        slot.typedAt = -1;
        m_bound.insert(slot.sym, take[n]);
        keys.insert(slot.keycode);
    }
    writeKeys(keys);
    return true;
}

void ScreenInput::type(const QList<Stroke>& strokes) {
    const unsigned shiftKc = XKeysymToKeycode(m_dpy, XK_Shift_L);
    for (const Stroke& st : strokes) {
        if (st.kind == Stroke::tap) {
            tapKeysym(st.sym, st.mods);
            continue;
        }
        unsigned kc = st.keycode;
        bool shift = st.shifted, third = false;
        if (st.kind == Stroke::borrowed) {
            Slot& slot = m_slots[m_bound.value(st.sym)];
            kc = slot.keycode;
            shift = slot.level & 1;
            third = slot.level & 2;
            slot.unsynced = true;
        }
        if (shift && shiftKc) keyEvent(shiftKc, true);
        if (third) keyEvent(m_level3Key, true);
        keyEvent(kc, true);
        keyEvent(kc, false);
        if (third) keyEvent(m_level3Key, false);
        if (shift && shiftKc) keyEvent(shiftKc, false);
    }
}

void ScreenInput::abandon() {
    std::lock_guard g(m_waitLock);
    m_abandoned = true;
    m_wake.notify_all();
}

void ScreenInput::releaseAll() {
    if (!m_dpy) return;
    for (int b : QSet<int>(m_heldButtons)) button(b, false, 0);
    for (unsigned kc : QSet<unsigned>(m_heldKeys)) keyEvent(kc, false);
    m_pressed = 0;
    sync();
}
