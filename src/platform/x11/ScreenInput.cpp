#include "platform/x11/ScreenInput.h"

#include "platform/x11/X11Util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <chrono>
#include <cstdio>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

unsigned long namedKeysym(const QString& name) {
    static const QHash<QString, unsigned long> keys = {
        {"return", XK_Return},     {"tab", XK_Tab},
        {"space", XK_space},       {"delete", XK_BackSpace},
        {"escape", XK_Escape},     {"left", XK_Left},
        {"right", XK_Right},       {"down", XK_Down},
        {"up", XK_Up},             {"forwardDelete", XK_Delete},
        {"home", XK_Home},         {"end", XK_End},
        {"pageUp", XK_Prior},      {"pageDown", XK_Next},
    };
    return keys.value(name, NoSymbol);
}

// Characters that take part in shortcuts (Control-C and the like).
bool isShortcutChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || QStringView(u"-=[];',./`\\").contains(QChar(c));
}

unsigned long keysymFor(char32_t c) {
    if (c == '\t') return XK_Tab;
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return c;
    if (c == 0x20ac) return XK_EuroSign;
    return 0x01000000 | c;
}

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ScreenInput::ScreenInput(const QString& display) : ScreenInput(Options{display}) {}
ScreenInput::ScreenInput(Options options) : m_o(std::move(options)) {}

ScreenInput::~ScreenInput() {
    if (!m_dpy) return;
    releaseAll();
    for (unsigned kc : m_bound) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(m_dpy, int(kc), 2, none, 1);
    }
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
    }
    return m_dpy;
}

QRect ScreenInput::bounds() {
    if (m_bounds.isEmpty() && display()) m_bounds = X11Util::primaryMonitor(m_dpy);
    return m_bounds;
}

QString ScreenInput::logLine(const QJsonObject& event) {
    QStringList parts;
    for (auto it = event.begin(); it != event.end(); ++it) {
        QString value;
        if (it.key() == QLatin1String("s") && it.value().isString())
            value = QStringLiteral("<%1 characters>").arg(it.value().toString().size());
        else if (it.value().isString())
            value = it.value().toString();
        else if (it.value().isArray())
            value = QStringLiteral("[") +
                    QString::fromUtf8(QJsonDocument(it.value().toArray()).toJson(QJsonDocument::Compact)).mid(1)
                        .chopped(1) +
                    QStringLiteral("]");
        else
            value = it.value().toVariant().toString();
        parts << it.key() + QStringLiteral(": ") + value;
    }
    return QStringLiteral("input [") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

void ScreenInput::log(const QJsonObject& event) {
    if (!event.value(QLatin1String("t")).isString() || !qEnvironmentVariableIsSet("VORLA_SCREEN_LOG")) return;
    const QByteArray line = logLine(event).toUtf8() + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stderr);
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
    case InputEvent::Type::scroll:
        scroll(e.dx, e.dy);
        break;
    case InputEvent::Type::key:
        if (const unsigned long sym = namedKeysym(e.key); sym != NoSymbol) tapKeysym(sym, e.modifiers);
        break;
    case InputEvent::Type::text:
        text(e.text, e.modifiers);
        break;
    }
    // Processed before the next event, so an "up" never overtakes its "down"
    // on the way to another client's connection.
    sync();
}

void ScreenInput::sync() {
    XSync(m_dpy, False);
    const qint64 now = steadyMs();
    for (unsigned kc : std::as_const(m_unsynced)) m_typedAt.insert(kc, now);
    m_unsynced.clear();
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

void ScreenInput::keyEvent(unsigned kc, bool isDown) {
    XTestFakeKeyEvent(m_dpy, kc, isDown ? True : False, CurrentTime);
    if (isDown)
        m_heldKeys.insert(kc);
    else
        m_heldKeys.remove(kc);
}

void ScreenInput::tapKeysym(unsigned long keysym, int mods) {
    const KeyCode kc = XKeysymToKeycode(m_dpy, keysym);
    if (!kc) return;
    QList<unsigned> modCodes;
    for (const auto& [mask, sym] : {std::pair{InputEvent::cmd, XK_Control_L}, std::pair{InputEvent::ctrl, XK_Control_L},
                                    std::pair{InputEvent::shift, XK_Shift_L}, std::pair{InputEvent::alt, XK_Alt_L}}) {
        if (!(mods & mask)) continue;
        const KeyCode mc = XKeysymToKeycode(m_dpy, sym);
        if (mc && !modCodes.contains(mc)) modCodes << mc;
    }
    for (unsigned mc : modCodes) keyEvent(mc, true);
    keyEvent(kc, true);
    keyEvent(kc, false);
    for (auto it = modCodes.rbegin(); it != modCodes.rend(); ++it) keyEvent(*it, false);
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
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    int start = 0;
    for (int end = graphemes.toNextBoundary(); end >= 0; end = graphemes.toNextBoundary()) {
        const QString cluster = s.mid(start, end - start);
        start = end;
        const QList<uint> points = cluster.toUcs4();
        const char32_t first = points.isEmpty() ? 0 : char32_t(points.first());
        const char32_t lower = char32_t(QChar::toLower(first));
        if (mods && points.size() == 1 && isShortcutChar(lower)) {
            out << Stroke{Stroke::tap, keysymFor(lower), 0, false, mods};
            continue;
        }
        if (cluster == QLatin1String("\n")) {
            out << Stroke{Stroke::tap, XK_Return, 0, false, mods};
            continue;
        }
        for (uint p : points) {
            if (p == '\n') {
                out << Stroke{Stroke::tap, XK_Return, 0, false, 0};
                continue;
            }
            const unsigned long sym = keysymFor(char32_t(p));
            KeySym lo = 0, up = 0;
            XConvertCase(sym, &lo, &up);
            Stroke st;
            if (find(sym, st)) {
                st.kind = Stroke::key;
            } else {
                st.kind = Stroke::borrowed;
                st.sym = lo != up ? lo : sym;
                st.shifted = lo != up && sym == up;
            }
            out << st;
        }
    }
    return out;
}

void ScreenInput::text(const QString& s, int mods) {
    const QList<Stroke> strokes = strokesFor(s, mods);
    // Caps Lock would turn every letter of a borrowed key into a capital
    // (the server gives such keys no alphabetic type), so it is let go while
    // the text is typed and put back after.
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
            if (m_spares.isEmpty()) continue;  // nothing to type it with
            if (needed.size() == m_spares.size()) flush();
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
    // The least recently typed keys that hold nothing this stretch needs.
    QList<unsigned> take;
    for (unsigned kc : std::as_const(m_spares)) {
        if (take.size() == missing.size()) break;
        const unsigned long held = m_bound.key(kc, NoSymbol);
        if (held == NoSymbol || !syms.contains(held)) take << kc;
    }
    if (take.size() < missing.size()) return false;
    // Keys typed on them may still wait in a client's queue: let it read
    // them with the binding they were typed with.
    bool recent = false;
    for (unsigned kc : std::as_const(take)) recent = recent || m_unsynced.contains(kc);
    if (recent) sync();
    qint64 until = 0;
    for (unsigned kc : std::as_const(take)) until = std::max(until, m_typedAt.value(kc, 0) + m_o.settleMs);
    if (const qint64 wait = until - steadyMs(); wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    for (int i = 0; i < take.size(); ++i) {
        const unsigned kc = take[i];
        const unsigned long sym = missing[i];
        m_bound.remove(m_bound.key(kc, NoSymbol));
        KeySym lo = 0, up = 0;
        XConvertCase(sym, &lo, &up);
        KeySym pair[2] = {lo, lo != up ? up : lo};
        XChangeKeyboardMapping(m_dpy, int(kc), 2, pair, 1);
        m_bound.insert(sym, kc);
        m_typedAt.remove(kc);
    }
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
        if (st.kind == Stroke::borrowed) {
            kc = m_bound.value(st.sym);
            // Most recently typed last: the last to be bound again.
            m_spares.removeOne(kc);
            m_spares << kc;
            m_unsynced.insert(kc);
        }
        if (st.shifted && shiftKc) keyEvent(shiftKc, true);
        keyEvent(kc, true);
        keyEvent(kc, false);
        if (st.shifted && shiftKc) keyEvent(shiftKc, false);
    }
}

void ScreenInput::releaseAll() {
    if (!m_dpy) return;
    for (int b : QSet<int>(m_heldButtons)) button(b, false, 0);
    for (unsigned kc : QSet<unsigned>(m_heldKeys)) keyEvent(kc, false);
    m_pressed = 0;
    sync();
}
