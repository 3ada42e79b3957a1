// How long Vorla takes to start, seen from outside and traced from inside.
// bench/startup.sh runs it on a virtual display of its own with a window
// manager and an XEmbed tray (trayer); see there for the figures it gathers.
//
//   bench_startup launch PROGRAM [ARGS...]
//     Runs PROGRAM once on $DISPLAY with VORLA_STARTUP_TRACE set to the time
//     of the exec, and watches the X server: the first tray icon docked (a
//     window put into the tray's panel and mapped there) and the first
//     top-level window named "Vorla" mapped. Prints the program's own
//     start-up trace ("startup MS WHAT", see platform/StartupTrace.h) and
//     "docked MS" and "mapped MS", then ends the program. Gives up after 20 s.
//   bench_startup run N PROGRAM [ARGS...]
//     Runs PROGRAM N times to its end (e.g. "vorla --version") and prints
//     each run's wall time and their median, in milliseconds.
//
// Times are milliseconds on CLOCK_MONOTONIC from just before the fork.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double msSince(long long t0) { return double(nowNs() - t0) / 1e6; }

// Windows come and go under our feet: their errors are expected.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

bool classContains(Display* d, Window w, const char* word) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    const bool found =
        (hint.res_name && strcasestr(hint.res_name, word)) || (hint.res_class && strcasestr(hint.res_class, word));
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return found;
}

// Whether `w` or a window that holds it has a class naming `word` (the tray's
// panel holds the socket an icon is put into; a window manager may frame it).
bool insideClass(Display* d, Window w, const char* word) {
    const Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < 32 && w && w != root; ++depth) {
        if (classContains(d, w, word)) return true;
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return false;
        if (children) XFree(children);
        w = parent;
    }
    return false;
}

bool named(Display* d, Window w, const char* name) {
    char* text = nullptr;
    if (!XFetchName(d, w, &text) || !text) return false;
    const bool same = std::strcmp(text, name) == 0;
    XFree(text);
    return same;
}

pid_t spawn(char** argv, long long t0, int errFd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string t = std::to_string(t0);
        setenv("VORLA_STARTUP_TRACE", t.c_str(), 1);
        if (errFd >= 0) dup2(errFd, STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int launch(char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const long long t0 = nowNs();
    const pid_t pid = spawn(argv, t0, pipeFds[1]);
    close(pipeFds[1]);
    if (pid < 0) return 1;

    std::set<Window> inTray;  // put into the tray, not mapped there yet
    double docked = -1, mapped = -1;
    std::string pending;
    bool childOpen = true;
    while ((docked < 0 || mapped < 0) && msSince(t0) < 20000) {
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {childOpen ? pipeFds[0] : -1, POLLIN, 0}};
        if (!XPending(d)) poll(fds, 2, 100);
        if (childOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            const ssize_t n = read(pipeFds[0], buf, sizeof buf);
            if (n <= 0) {
                childOpen = false;
            } else {
                pending.append(buf, size_t(n));
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                    if (pending.compare(0, 8, "startup ") == 0) std::printf("%s\n", pending.substr(0, nl).c_str());
            }
        }
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            switch (ev.type) {
            case CreateNotify:
                // Its own map and reparenting are reported to whoever selects them on it.
                XSelectInput(d, ev.xcreatewindow.window, StructureNotifyMask);
                break;
            case ReparentNotify: {
                const Window w = ev.xreparent.window;
                if (ev.xreparent.parent == root || docked >= 0) break;
                if (insideClass(d, ev.xreparent.parent, "trayer")) {
                    // Its map is reported to us from now on (the selection made at
                    // its creation may have come too late on a busy machine);
                    // a map before this shows in its state below.
                    XSelectInput(d, w, StructureNotifyMask);
                    XWindowAttributes a{};
                    if (XGetWindowAttributes(d, w, &a) && a.map_state != IsUnmapped)
                        docked = msSince(t0);
                    else
                        inTray.insert(w);
                }
                break;
            }
            case MapNotify: {
                const Window w = ev.xmap.window;
                if (docked < 0 && inTray.count(w)) docked = msSince(t0);
                if (mapped < 0 && named(d, w, "Vorla")) mapped = msSince(t0);
                break;
            }
            default: break;
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "the program ended before its tray icon and window showed\n");
            return 1;
        }
    }
    std::printf("docked %.1f\nmapped %.1f\n", docked, mapped);
    std::fflush(stdout);
    end(pid);
    close(pipeFds[0]);
    XCloseDisplay(d);
    return docked >= 0 && mapped >= 0 ? 0 : 1;
}

int runToEnd(int runs, char** argv) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const long long t0 = nowNs();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDOUT_FILENO);
            execvp(argv[0], argv);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        times.push_back(msSince(t0));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", argv[0]);
            return 1;
        }
    }
    for (double t : times) std::printf("%.1f ", t);
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    std::printf("\nmedian %.1f\n", n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "launch") == 0) return launch(argv + 2);
    if (argc >= 4 && std::strcmp(argv[1], "run") == 0) return runToEnd(std::max(1, std::atoi(argv[2])), argv + 3);
    std::fprintf(stderr, "usage: bench_startup launch PROGRAM [ARGS...] | run N PROGRAM [ARGS...]\n");
    return 2;
}
