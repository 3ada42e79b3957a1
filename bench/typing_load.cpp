// Typed text on a busy machine: 200 Russian characters from the phone into
// a client of an Xvfb with openbox, at idle and with 2 x nproc busy threads,
// and how soon a new window maps right after them (the window manager must
// not be kept busy by keyboard-map changes). Prints the times and the map
// changes each message caused.
//
//   bench_typing_load [rounds=5]

#include "platform/InputEvent.h"
#include "platform/x11/ScreenInput.h"
#include "BenchProcess.h"
#include "../tests/common/CpuLoad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <poll.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace bench;

namespace {

const QString russian =
    QString::fromUtf8(
        "Привет, как дела у тебя сегодня? Съешь же ещё этих мягких французских булок, да выпей чаю. "
        "В чащах юга жил бы цитрус? Да, но фальшивый экземпляр! Широкая электрификация южных губерний даст мощный "
        "толчок.")
        .left(InputEvent::maxTextChars);

// A focused window that counts the characters typed into it and the keyboard
// map changes it is told of, read on a thread of its own.
class Counter {
public:
    explicit Counter(const QString& display) {
        m_dpy = XOpenDisplay(display.toLocal8Bit().constData());
        if (!m_dpy) return;
        m_win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 800, 600, 0, 0, 0);
        XSelectInput(m_dpy, m_win, KeyPressMask | StructureNotifyMask);
        XMapRaised(m_dpy, m_win);
        XSync(m_dpy, False);
        for (XWindowAttributes a{}; XGetWindowAttributes(m_dpy, m_win, &a) && a.map_state != IsViewable;)
            QThread::msleep(5);
        XSetInputFocus(m_dpy, m_win, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
        m_thread = std::thread([this] { run(); });
    }
    ~Counter() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    bool ok() const { return m_dpy; }
    Window window() const { return m_win; }
    std::atomic<int> chars = 0, wrong = 0, keymapChanges = 0;
    std::u32string expected;

private:
    void run() {
        while (!m_stop) {
            pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (XPending(m_dpy)) {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.type == MappingNotify) {
                    if (e.xmapping.request == MappingKeyboard) ++keymapChanges;
                    XRefreshKeyboardMapping(&e.xmapping);
                } else if (e.type == KeyPress) {
                    KeySym ks = NoSymbol;
                    char buf[16];
                    XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
                    if (IsModifierKey(ks)) continue;
                    const char32_t c = (ks & 0xff000000) == 0x01000000 ? char32_t(ks & 0xffffff) : char32_t(ks);
                    const int at = chars++;
                    if (at < int(expected.size()) && expected[size_t(at)] != c) ++wrong;
                }
            }
        }
    }
    Display* m_dpy = nullptr;
    Window m_win = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
};

// Milliseconds from XMapWindow of a new managed window until it is viewable.
qint64 mapTime(const QString& display) {
    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d) return -1;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, 0, 0xffffff);
    XSelectInput(d, w, StructureNotifyMask);
    QElapsedTimer t;
    t.start();
    XMapWindow(d, w);
    XFlush(d);
    qint64 ms = -1;
    while (ms < 0 && t.elapsed() < 120000) {
        XEvent e;
        if (XCheckTypedWindowEvent(d, w, MapNotify, &e))
            ms = t.elapsed();
        else
            QThread::msleep(2);
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return ms;
}

struct Run {
    qint64 textMs = -1, mapMs = -1;
    int wrong = 0, changes = 0, notified = 0;
};

Run typeOnce(ScreenInput& input, Counter& counter, const QString& display, bool mapAfter) {
    input.giveBack();  // every round binds its characters afresh
    // Once a window maps, the window manager has dealt with that change too.
    mapTime(display);
    // The new window took the focus: give it back to the counting window.
    if (Display* d = XOpenDisplay(display.toLocal8Bit().constData())) {
        XSetInputFocus(d, counter.window(), RevertToParent, CurrentTime);
        XSync(d, False);
        XCloseDisplay(d);
    }
    const int notifiedBefore = counter.keymapChanges;
    const int changesBefore = input.keymapChanges();
    counter.chars = 0;
    counter.wrong = 0;
    QElapsedTimer t;
    t.start();
    input.handle(*InputEvent::decode(QJsonObject{{"t", "text"}, {"s", russian}}));
    Run r;
    while (counter.chars < int(counter.expected.size()) && t.elapsed() < 120000) QThread::msleep(1);
    r.textMs = t.elapsed();
    if (mapAfter) r.mapMs = mapTime(display);
    r.wrong = counter.wrong;
    r.changes = input.keymapChanges() - changesBefore;
    r.notified = counter.keymapChanges - notifiedBefore;
    return r;
}

void report(const char* what, std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.textMs < b.textMs; });
    std::printf("%-28s text ms (min/median/max): %lld / %lld / %lld", what, runs.front().textMs,
                runs[runs.size() / 2].textMs, runs.back().textMs);
    qint64 mapMax = -1;
    std::vector<qint64> maps;
    int wrong = 0, changes = 0, notified = 0;
    for (const Run& r : runs) {
        maps.push_back(r.mapMs);
        mapMax = std::max(mapMax, r.mapMs);
        wrong += r.wrong;
        changes = std::max(changes, r.changes);
        notified = std::max(notified, r.notified);
    }
    std::sort(maps.begin(), maps.end());
    if (mapMax >= 0)
        std::printf("; new window mapped in %lld ms (median), %lld ms (worst)", maps[maps.size() / 2], mapMax);
    std::printf("; wrong characters %d; keymap changes per message at most %d (%d notifications to an XKB client)\n",
                wrong, changes, notified);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty()) {
        std::printf("needs Xvfb and openbox\n");
        return 0;
    }
    Child xvfb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, env, true))
        return 1;
    const QString display = ":" + xvfb.readLine(10000);
    QTemporaryDir home;
    env.insert("DISPLAY", display);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    Child wm;
    if (!wm.start("openbox", {"--sm-disable"}, env)) return 1;
    // The window manager is up once a new window maps through it.
    if (mapTime(display) < 0) return 1;
    Counter counter(display);
    if (!counter.ok()) return 1;
    counter.expected = russian.toStdU32String();
    ScreenInput::Options o;
    o.display = display;
    ScreenInput input(o);
    if (!input.display()) return 1;
    std::printf("%d characters, %d borrowed levels, %u cores\n", int(counter.expected.size()), input.borrowedCapacity(),
                std::thread::hardware_concurrency());
    std::vector<Run> idle, busy;
    for (int i = 0; i < rounds; ++i) idle.push_back(typeOnce(input, counter, display, true));
    report("idle", idle);
    {
        CpuLoad load(2);
        // The same load without typing, for comparison.
        std::vector<qint64> plain;
        for (int i = 0; i < rounds; ++i) plain.push_back(mapTime(display));
        std::sort(plain.begin(), plain.end());
        std::printf("load 2 x nproc, no typing: new window mapped in %lld ms (median), %lld ms (worst)\n",
                    plain[plain.size() / 2], plain.back());
        for (int i = 0; i < rounds; ++i) busy.push_back(typeOnce(input, counter, display, true));
        report(qPrintable(QStringLiteral("load 2 x nproc (%1 threads)").arg(load.threads())), busy);
    }
    return 0;
}
