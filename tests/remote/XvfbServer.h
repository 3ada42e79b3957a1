#pragma once
// An X server of the test's own (Xvfb on the first free display number), a
// window manager on it, and small Xlib clients that record what reaches their
// window.

#include "OwnXServer.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QTextStream>
#include <QVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>
// Xlib's macros would break any Qt header included after this one.
#undef Status
#undef Bool
#undef None
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef CursorShape
#undef Unsorted

// A whole-screen server by default, as the screen tests share one.
class XvfbServer : public OwnXServer {
public:
    explicit XvfbServer(const QString& geometry = QStringLiteral("1920x1080x24")) : OwnXServer(geometry) {}
    QString name() const { return display(); }
};

// The character a keysym types, as a terminal shows it; 0 for none.
inline char32_t typedChar(KeySym ks) {
    if (ks == XK_Return) return U'\n';
    return char32_t(xkb_keysym_to_utf32(uint32_t(ks)));
}

// A focused window covering the screen that records key, button and motion events.
class XClient {
public:
    explicit XClient(const QString& display) {
        m_dpy = XOpenDisplay(display.toLocal8Bit().constData());
        if (!m_dpy) return;
        const int s = DefaultScreen(m_dpy);
        m_win = XCreateSimpleWindow(m_dpy, RootWindow(m_dpy, s), 0, 0, DisplayWidth(m_dpy, s), DisplayHeight(m_dpy, s),
                                    0, 0, WhitePixel(m_dpy, s));
        XSetWindowAttributes a{};
        a.override_redirect = True;
        XChangeWindowAttributes(m_dpy, m_win, CWOverrideRedirect, &a);
        XSelectInput(m_dpy, m_win, KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
        XMapRaised(m_dpy, m_win);
        XSync(m_dpy, False);
        XSetInputFocus(m_dpy, m_win, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
    }
    ~XClient() {
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    Display* dpy() const { return m_dpy; }
    Window window() const { return m_win; }

    // Reads events for `ms`: typed text (as the client's own key lookup
    // gives it) and button presses.
    void read(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            XSync(m_dpy, False);
            while (XPending(m_dpy)) {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.type == MappingNotify) {
                    XRefreshKeyboardMapping(&e.xmapping);
                } else if (e.type == 2) {  // KeyPress
                    KeySym ks = NoSymbol;
                    char buf[16];
                    XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
                    if (IsModifierKey(ks)) continue;
                    keys.push_back(ks);
                    states.push_back(e.xkey.state);
                    if (const char32_t c = typedChar(ks)) text += c;
                } else if (e.type == ButtonPress) {
                    buttons.push_back(int(e.xbutton.button));
                }
            }
            QThread::msleep(5);
        }
    }
    void clear() {
        text.clear();
        keys.clear();
        states.clear();
        buttons.clear();
    }
    QPoint pointer(unsigned* mask = nullptr) const {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned m = 0;
        XQueryPointer(m_dpy, DefaultRootWindow(m_dpy), &root, &child, &rx, &ry, &wx, &wy, &m);
        if (mask) *mask = m;
        return {rx, ry};
    }
    void setCapsLock(bool on) {
        XkbLockModifiers(m_dpy, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(m_dpy, False);
    }

    std::u32string text;
    std::vector<KeySym> keys;
    std::vector<unsigned> states;
    std::vector<int> buttons;

private:
    Display* m_dpy = nullptr;
    Window m_win = 0;
};

// openbox on a display, with a home of its own so no user's settings count.
class WindowManager {
public:
    explicit WindowManager(const QString& display) {
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
        m_proc.setProcessEnvironment(env);
        m_proc.setStandardOutputFile(QProcess::nullDevice());
        m_proc.setStandardErrorFile(QProcess::nullDevice());
        endsWithTest(m_proc);
        m_proc.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_proc.waitForStarted(5000)) return;
        // Running once it has framed a window of ours: it takes the screen's
        // window-manager selection before it is ready, and a window mapped
        // in between may stay unmapped, so the probe is mapped again until
        // it shows.
        // The probe's connection stays open while the manager runs: closed,
        // its client slot and so its window ids would go to the test's next
        // client, and a manager still busy with the destroyed probe would
        // take that client's first window for the probe (seen under load: the
        // test's whole-screen window framed at the probe's 10x10).
        m_probeDpy = XOpenDisplay(display.toLocal8Bit().constData());
        Display* dpy = m_probeDpy;
        if (!dpy) return;
        const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        QElapsedTimer clock;
        clock.start();
        while (!m_running && clock.elapsed() < 10000) {
            XMapWindow(dpy, probe);
            QElapsedTimer wait;
            wait.start();
            while (!m_running && wait.elapsed() < 300) {
                m_running = framed(dpy, probe);
                if (!m_running) QThread::msleep(10);
            }
            if (!m_running) {
                XUnmapWindow(dpy, probe);
                XSync(dpy, False);
            }
        }
        XDestroyWindow(dpy, probe);
        XSync(dpy, False);
    }
    ~WindowManager() {
        endProcess(m_proc);
        if (m_probeDpy) XCloseDisplay(m_probeDpy);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool running() const { return m_running; }
    qint64 pid() const { return m_proc.processId(); }

private:
    // Shown, inside a window of the manager's.
    static bool framed(Display* dpy, Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent != root;
    }

    QTemporaryDir m_home;
    QProcess m_proc;
    Display* m_probeDpy = nullptr;
    bool m_running = false;
};

// A client that reads its events on a thread of its own as they arrive and
// decodes every key with the keyboard map it holds at that moment, as an
// ordinary program does. Its window covers the screen and has the focus;
// `managed` leaves the window to the window manager (with its frame and its
// button grabs) instead of placing it over everything. A client given
// `lateMs` falls behind as a busy program does: it reads nothing more for
// that long once its first key has come, then reads on.
class XRecorder {
public:
    struct Press {
        int button;
        unsigned long time;  // server milliseconds
    };

    explicit XRecorder(const QString& display, bool managed = false, int lateMs = 0) : m_lateMs(lateMs) {
        m_dpy = XOpenDisplay(display.toLocal8Bit().constData());
        if (!m_dpy) return;
        const int s = DefaultScreen(m_dpy);
        m_win = XCreateSimpleWindow(m_dpy, RootWindow(m_dpy, s), 0, 0, DisplayWidth(m_dpy, s), DisplayHeight(m_dpy, s),
                                    0, 0, WhitePixel(m_dpy, s));
        if (!managed) {
            XSetWindowAttributes a{};
            a.override_redirect = True;
            XChangeWindowAttributes(m_dpy, m_win, CWOverrideRedirect, &a);
        }
        XSelectInput(m_dpy, m_win,
                     KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | FocusChangeMask);
        XMapRaised(m_dpy, m_win);
        // The deadline only bounds a window manager that never shows the window.
        QElapsedTimer clock;
        clock.start();
        m_ok = focusWhenViewable(clock, 30000);
        if (!m_ok) return;
        m_thread = std::thread([this] { run(); });
    }
    ~XRecorder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    bool ok() const { return m_ok; }

    std::u32string text() const {
        std::lock_guard g(m_lock);
        return m_text;
    }
    std::vector<Press> presses() const {
        std::lock_guard g(m_lock);
        return m_presses;
    }
    void clear() {
        std::lock_guard g(m_lock);
        m_text.clear();
        m_presses.clear();
    }
    // Waits until `count` characters came, then reads everything the server
    // sent until now: any that should not have come, from input the sender
    // saw through to the server before this call, are in the answer.
    std::u32string waitForText(size_t count, int ms = 15000) {
        QElapsedTimer clock;
        clock.start();
        while (text().size() < count && clock.elapsed() < ms) QThread::msleep(10);
        settle();
        return text();
    }
    std::vector<Press> waitForPresses(size_t count, int ms = 15000) {
        QElapsedTimer clock;
        clock.start();
        while (presses().size() < count && clock.elapsed() < ms) QThread::msleep(10);
        settle();
        return presses();
    }
    // One round trip on the reading thread: every event the server sent this
    // client before it answers has been read when this returns.
    void settle() {
        const int want = ++m_settleAsked;
        QElapsedTimer clock;
        clock.start();
        while (m_settled.load() < want && clock.elapsed() < 30000) QThread::msleep(5);
    }

    // "640x480+0+0 viewable": a window's size, place and map state.
    static QString placeAndState(const XWindowAttributes& a) {
        return QStringLiteral("%1x%2+%3+%4 %5")
            .arg(a.width)
            .arg(a.height)
            .arg(a.x)
            .arg(a.y)
            .arg(a.map_state == IsViewable     ? "viewable"
                 : a.map_state == IsUnviewable ? "unviewable"
                                               : "unmapped");
    }
    // Every window from the root down to the deepest one at the screen point
    // `at`: id, place, size, map state and name, for a failure's message.
    std::string chainAt(QPoint at) const {
        Display* d = XOpenDisplay(DisplayString(m_dpy));
        if (!d) return "the display cannot be opened";
        std::string out = "ours 0x" + QString::number(m_win, 16).toStdString() + "; at the point:";
        Window w = DefaultRootWindow(d), child = 0;
        int x = at.x(), y = at.y();
        while (XTranslateCoordinates(d, DefaultRootWindow(d), w, at.x(), at.y(), &x, &y, &child) && child) {
            w = child;
            XWindowAttributes a{};
            XGetWindowAttributes(d, w, &a);
            char* name = nullptr;
            XFetchName(d, w, &name);
            out += QStringLiteral(" > 0x%1 %2%3%4")
                       .arg(w, 0, 16)
                       .arg(placeAndState(a))
                       .arg(a.c_class == InputOnly ? " input-only" : "")
                       .arg(name ? QStringLiteral(" \"%1\"").arg(QString::fromLocal8Bit(name)) : QString())
                       .toStdString();
            if (name) XFree(name);
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, m_win, &root, &parent, &children, &count)) {
            XWindowAttributes a{};
            XGetWindowAttributes(d, m_win, &a);
            out += QStringLiteral("; ours %1, parent 0x%2").arg(placeAndState(a)).arg(parent, 0, 16).toStdString();
            if (children) XFree(children);
        }
        XCloseDisplay(d);
        return out;
    }

    // Waits until the window is what lies under the screen point `at` (the
    // window manager has placed it there); false when that never comes.
    bool waitUnder(QPoint at, int ms = 30000) const {
        Display* d = XOpenDisplay(DisplayString(m_dpy));
        if (!d) return false;
        QElapsedTimer clock;
        clock.start();
        bool under = false;
        for (; !under && clock.elapsed() < ms; QThread::msleep(5)) {
            Window w = DefaultRootWindow(d), child = 0;
            int x = at.x(), y = at.y();
            // Down the tree to the deepest window at the point.
            while (XTranslateCoordinates(d, DefaultRootWindow(d), w, at.x(), at.y(), &x, &y, &child) && child)
                w = child;
            under = w == m_win;
        }
        XCloseDisplay(d);
        return under;
    }

private:
    // X errors of this client while it sets the focus, instead of Xlib's
    // handler, which ends the program; errors of other connections go on to it.
    static inline std::atomic<Display*> s_trapped{nullptr};
    static inline std::atomic<int> s_trappedError{0};
    static inline XErrorHandler s_previous = nullptr;
    static int trap(Display* d, XErrorEvent* e) {
        if (d == s_trapped.load()) {
            s_trappedError = e->error_code;
            return 0;
        }
        return s_previous ? s_previous(d, e) : 0;
    }

    // The focus can be given only to a viewable window: viewable once its
    // MapNotify came (a window manager maps it after framing it) and its
    // frame is mapped too. Should the server still answer BadMatch (the
    // manager unmapped something on the way for a moment), the focus is set
    // again once the window is viewable. Done when the FocusIn came.
    bool focusWhenViewable(const QElapsedTimer& clock, int ms) {
        bool mapped = false, focused = false, asked = false;
        while (!focused && clock.elapsed() < ms) {
            while (XPending(m_dpy)) {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.xany.window != m_win) continue;
                if (e.type == MapNotify) mapped = true;
                if (e.type == UnmapNotify) mapped = asked = false;
                if (e.type == 9) focused = true;  // FocusIn
            }
            XWindowAttributes a{};
            if (mapped && !asked && XGetWindowAttributes(m_dpy, m_win, &a) && a.map_state == IsViewable) {
                s_trappedError = 0;
                s_trapped = m_dpy;
                s_previous = XSetErrorHandler(trap);
                XSetInputFocus(m_dpy, m_win, RevertToParent, CurrentTime);
                XSync(m_dpy, False);
                XSetErrorHandler(s_previous);
                s_trapped = nullptr;
                asked = s_trappedError == 0;
            }
            if (!focused) {
                pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
                ::poll(&p, 1, 20);
            }
        }
        return focused;
    }

    void run() {
        while (!m_stop) {
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            ::poll(&p, 1, 20);
            const int asked = m_settleAsked.load();
            if (asked != m_settled.load()) XSync(m_dpy, False);
            while (XPending(m_dpy)) {
                XEvent e;
                if (m_lateMs > 0) {
                    XPeekEvent(m_dpy, &e);
                    if (e.type == 2) {
                        fallBehind();
                        m_lateMs = 0;
                    }
                }
                XNextEvent(m_dpy, &e);
                if (e.type == MappingNotify) {
                    XRefreshKeyboardMapping(&e.xmapping);
                } else if (e.type == 2) {  // KeyPress
                    KeySym ks = NoSymbol;
                    char buf[16];
                    XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
                    if (IsModifierKey(ks)) continue;
                    std::lock_guard g(m_lock);
                    m_text += typedChar(ks) ? typedChar(ks) : U'?';
                } else if (e.type == ButtonPress) {
                    std::lock_guard g(m_lock);
                    m_presses.push_back({int(e.xbutton.button), e.xbutton.time});
                }
            }
            m_settled = asked;
        }
    }

    // The busy program's pause, over early when the client goes.
    void fallBehind() {
        QElapsedTimer clock;
        clock.start();
        while (!m_stop && clock.elapsed() < m_lateMs) QThread::msleep(10);
    }

    Display* m_dpy = nullptr;
    Window m_win = 0;
    bool m_ok = false;
    int m_lateMs = 0;  // reading thread only, once started
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_settleAsked = 0;
    std::atomic<int> m_settled = 0;
    mutable std::mutex m_lock;
    std::u32string m_text;
    std::vector<Press> m_presses;
};
