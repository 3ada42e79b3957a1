#pragma once
// An X server of the test's own (Xvfb on the first free display number), and
// a small Xlib client that records what reaches its window.

#include "TestUtil.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QTextStream>
#include <QVariant>
#include <QProcess>
#include <QString>
#include <QThread>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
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

class XvfbServer {
public:
    explicit XvfbServer(const QString& geometry = QStringLiteral("1920x1080x24")) {
        // -displayfd 1: Xvfb picks a free display and writes its number to stdout.
        m_proc.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-screen"), QStringLiteral("0"), geometry,
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_proc.waitForStarted(5000)) return;
        QElapsedTimer clock;
        clock.start();
        while (!m_proc.canReadLine() && clock.elapsed() < 10000) m_proc.waitForReadyRead(100);
        const QString number = QString::fromUtf8(m_proc.readLine()).trimmed();
        if (!number.isEmpty()) m_name = QStringLiteral(":") + number;
    }
    ~XvfbServer() {
        m_proc.terminate();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // ":N", or empty when Xvfb did not start.
    QString name() const { return m_name; }
    qint64 pid() const { return m_proc.processId(); }

private:
    QProcess m_proc;
    QString m_name;
};

// A focused window covering the screen that records key, button and motion events.
class XClient {
public:
    explicit XClient(const QString& display) {
        m_dpy = XOpenDisplay(display.toLocal8Bit().constData());
        if (!m_dpy) return;
        const int s = DefaultScreen(m_dpy);
        m_win = XCreateSimpleWindow(m_dpy, RootWindow(m_dpy, s), 0, 0, DisplayWidth(m_dpy, s),
                                    DisplayHeight(m_dpy, s), 0, 0, WhitePixel(m_dpy, s));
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
                    if (ks == XK_Return)
                        text += U'\n';
                    else if (ks == XK_EuroSign)
                        text += U'\u20ac';
                    else if ((ks >= 0x20 && ks < 0x7f) || (ks >= 0xa0 && ks <= 0xff))
                        text += char32_t(ks);
                    else if ((ks & 0xff000000) == 0x01000000)
                        text += char32_t(ks & 0xffffff);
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
