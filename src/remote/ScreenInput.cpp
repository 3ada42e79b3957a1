#include "remote/ScreenInput.h"

#include "remote/X11Util.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <cmath>
#include <cstdio>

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

double number(const QJsonObject& e, const char* key) {
    const QJsonValue v = e.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : 0.0;
}

int clickCount(const QJsonObject& e) {
    const QJsonValue v = e.value(QLatin1String("n"));
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble())) return 1;
    return std::clamp(int(v.toDouble()), 1, 3);
}

QStringList modifiers(const QJsonObject& e) {
    QStringList out;
    for (const QJsonValue& v : e.value(QLatin1String("m")).toArray())
        if (v.isString()) out << v.toString();
    return out;
}

}  // namespace

ScreenInput::ScreenInput(const QString& display) : m_name(display) {}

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
        const QByteArray name = m_name.toLocal8Bit();
        m_dpy = XOpenDisplay(m_name.isEmpty() ? nullptr : name.constData());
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
        for (int kc = minKc; map && kc <= maxKc; ++kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(kc - minKc) * per + i] == NoSymbol;
            if (empty) m_spares << unsigned(kc);
        }
        if (map) XFree(map);
        while (m_spares.size() > 8) m_spares.removeFirst();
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

void ScreenInput::handle(const QJsonObject& event) {
    const QJsonValue type = event.value(QLatin1String("t"));
    if (!type.isString()) return;
    if (qEnvironmentVariableIsSet("VORLA_SCREEN_LOG")) {
        const QByteArray line = logLine(event).toUtf8() + '\n';
        fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    // XTest would type into the locker's password field.
    if (m_locked && m_locked()) return;
    if (!display()) return;
    const QString t = type.toString();
    const int b = event.value(QLatin1String("b")).toString() == QLatin1String("r") ? 3 : 1;
    const double x = number(event, "x"), y = number(event, "y");
    if (t == QLatin1String("move")) {
        move(x, y);
    } else if (t == QLatin1String("down")) {
        move(x, y);
        down(b, clickCount(event));
    } else if (t == QLatin1String("drag")) {
        move(x, y);  // a held button turns the motion into a drag
    } else if (t == QLatin1String("up")) {
        move(x, y);
        up(b);
    } else if (t == QLatin1String("scroll")) {
        scroll(number(event, "dx"), number(event, "dy"));
    } else if (t == QLatin1String("key")) {
        const QJsonValue k = event.value(QLatin1String("k"));
        if (k.isString()) key(k.toString(), modifiers(event));
    } else if (t == QLatin1String("text")) {
        const QJsonValue s = event.value(QLatin1String("s"));
        if (s.isString()) text(s.toString(), modifiers(event));
    }
    // Processed before the next event, so an "up" never overtakes its "down"
    // on the way to another client's connection.
    XSync(m_dpy, False);
}

void ScreenInput::move(double fx, double fy) {
    const QRect r = bounds();
    fx = std::clamp(fx, 0.0, 1.0);
    fy = std::clamp(fy, 0.0, 1.0);
    const int px = std::min(r.x() + int(r.width() * fx), r.right());
    const int py = std::min(r.y() + int(r.height() * fy), r.bottom());
    XTestFakeMotionEvent(m_dpy, DefaultScreen(m_dpy), px, py, CurrentTime);
}

void ScreenInput::button(int b, bool isDown) {
    XTestFakeButtonEvent(m_dpy, unsigned(b), isDown ? True : False, CurrentTime);
    if (isDown)
        m_heldButtons.insert(b);
    else
        m_heldButtons.remove(b);
}

void ScreenInput::down(int b, int n) {
    // The toolkit counts quick clicks itself: send the clicks it has not
    // seen yet, never more than n in all.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool follows = m_lastUpMs >= 0 && now - m_lastUpMs <= doubleClickMs && m_clickButton == b;
    const int seen = follows ? m_clicks : 0;
    for (int i = seen; i < n - 1; ++i) {
        button(b, true);
        button(b, false);
    }
    m_clicks = std::max(seen, n - 1);
    m_clickButton = b;
    button(b, true);
    m_pressed = b;
}

void ScreenInput::up(int b) {
    if (m_heldButtons.contains(b)) {
        button(b, false);
        ++m_clicks;  // the down decided which sequence this click belongs to
        m_lastUpMs = QDateTime::currentMSecsSinceEpoch();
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

void ScreenInput::tapKeysym(unsigned long keysym, const QStringList& mods) {
    const KeyCode kc = XKeysymToKeycode(m_dpy, keysym);
    if (!kc) return;
    QList<unsigned> modCodes;
    for (const QString& m : mods) {
        unsigned long sym = NoSymbol;
        if (m == QLatin1String("cmd") || m == QLatin1String("ctrl"))
            sym = XK_Control_L;
        else if (m == QLatin1String("shift"))
            sym = XK_Shift_L;
        else if (m == QLatin1String("alt"))
            sym = XK_Alt_L;
        const KeyCode mc = sym == NoSymbol ? 0 : XKeysymToKeycode(m_dpy, sym);
        if (mc && !modCodes.contains(mc)) modCodes << mc;
    }
    for (unsigned mc : modCodes) keyEvent(mc, true);
    keyEvent(kc, true);
    keyEvent(kc, false);
    for (auto it = modCodes.rbegin(); it != modCodes.rend(); ++it) keyEvent(*it, false);
}

void ScreenInput::key(const QString& name, const QStringList& mods) {
    const unsigned long sym = namedKeysym(name);
    if (sym != NoSymbol) tapKeysym(sym, mods);
}

void ScreenInput::text(const QString& s, const QStringList& mods) {
    QStringList wanted;
    for (const QString& m : mods)
        if (m == "cmd" || m == "shift" || m == "ctrl" || m == "alt") wanted << m;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    int start = 0, count = 0;
    while (count < maxTextChars) {
        const int end = graphemes.toNextBoundary();
        if (end < 0) break;
        const QString cluster = s.mid(start, end - start);
        start = end;
        ++count;
        const QList<uint> points = cluster.toUcs4();
        const char32_t first = points.isEmpty() ? 0 : char32_t(points.first());
        const char32_t lower = char32_t(QChar::toLower(first));
        if (!wanted.isEmpty() && points.size() == 1 && isShortcutChar(lower)) {
            tapKeysym(keysymFor(lower), wanted);
        } else if (cluster == QLatin1String("\n")) {
            tapKeysym(XK_Return, wanted);
        } else {
            for (uint p : points) typeChar(char32_t(p));
        }
    }
}

unsigned ScreenInput::spareFor(unsigned long lower, unsigned long upper) {
    if (m_bound.contains(lower)) return m_bound.value(lower);
    if (m_spares.isEmpty()) return 0;
    // The least recently bound spare is rebound: events typed with it have
    // long been read, so no client sees a character change under its key.
    const unsigned kc = m_spares.takeFirst();
    m_spares << kc;
    for (auto it = m_bound.begin(); it != m_bound.end(); ++it)
        if (it.value() == kc) {
            m_bound.erase(it);
            break;
        }
    KeySym syms[2] = {lower, upper};
    XChangeKeyboardMapping(m_dpy, int(kc), 2, syms, 1);
    XSync(m_dpy, False);
    m_bound.insert(lower, kc);
    return kc;
}

void ScreenInput::typeChar(char32_t c) {
    if (c == '\n') {
        tapKeysym(XK_Return, {});
        return;
    }
    const unsigned long sym = keysymFor(c);
    KeySym lower = 0, upper = 0;
    XConvertCase(sym, &lower, &upper);
    const bool cased = lower != upper;
    // Find the key and level that type the keysym in the first group.
    int minKc = 0, maxKc = 0;
    XDisplayKeycodes(m_dpy, &minKc, &maxKc);
    unsigned kc = 0;
    int level = 0;
    for (int level0 = 0; level0 < 2 && !kc; ++level0)
        for (int k = minKc; k <= maxKc; ++k)
            if (XkbKeycodeToKeysym(m_dpy, KeyCode(k), 0, level0) == sym) {
                kc = unsigned(k);
                level = level0;
                break;
            }
    if (!kc) {
        kc = spareFor(cased ? lower : sym, cased ? upper : sym);
        level = cased && sym == upper ? 1 : 0;
        if (!kc) return;
    }
    XkbStateRec state{};
    XkbGetState(m_dpy, XkbUseCoreKbd, &state);
    const bool caps = state.locked_mods & LockMask;
    bool shift = level == 1;
    if (cased && caps) shift = !shift;  // Caps Lock already gives the other case
    const unsigned shiftKc = XKeysymToKeycode(m_dpy, XK_Shift_L);
    if (shift && shiftKc) keyEvent(shiftKc, true);
    keyEvent(kc, true);
    keyEvent(kc, false);
    if (shift && shiftKc) keyEvent(shiftKc, false);
}

void ScreenInput::releaseAll() {
    if (!m_dpy) return;
    for (int b : QSet<int>(m_heldButtons)) button(b, false);
    for (unsigned kc : QSet<unsigned>(m_heldKeys)) keyEvent(kc, false);
    m_pressed = 0;
    XSync(m_dpy, False);
}
