#include "platform/Dpms.h"

#include "platform/x11/X11Util.h"

#include <algorithm>

// Xlib last: its macros (Status, Bool, None) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace Dpms {
namespace {

// One connection to the server, with DPMS; closes itself.
class Connection {
public:
    explicit Connection(const QByteArray& display) {
        const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display;
        if (name.isEmpty()) return;
        m_dpy = XOpenDisplay(name.constData());
        if (!m_dpy) return;
        int event = 0, error = 0;
        if (!DPMSQueryExtension(m_dpy, &event, &error) || !DPMSCapable(m_dpy)) {
            XCloseDisplay(m_dpy);
            m_dpy = nullptr;
        }
    }
    ~Connection() {
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return m_dpy; }

    std::optional<State> state() const {
        State s;
        CARD16 level = 0;
        BOOL enabled = False;
        if (!DPMSInfo(m_dpy, &level, &enabled)) return std::nullopt;
        s.enabled = enabled;
        CARD16 standby = 0, suspend = 0, off = 0;
        if (!DPMSGetTimeouts(m_dpy, &standby, &suspend, &off)) return std::nullopt;
        s.standby = standby;
        s.suspend = suspend;
        s.off = off;
        return s;
    }

private:
    Display* m_dpy = nullptr;
};

}  // namespace

int minutesOf(const State& state) {
    if (!state.enabled) return 0;
    int first = 0;
    for (const int t : {int(state.standby), int(state.suspend), int(state.off)})
        if (t > 0 && (first == 0 || t < first)) first = t;
    return (first + 59) / 60;
}

std::optional<State> stateFor(int minutes) {
    if (minutes < 0 || minutes > kMaxMinutes) return std::nullopt;
    if (minutes == 0) return State{};
    const auto seconds = quint16(minutes * 60);
    return State{true, seconds, seconds, seconds};
}

std::optional<State> read(const QByteArray& display) {
    const Connection c(display);
    if (!c.get()) return std::nullopt;
    return c.state();
}

bool write(const State& state, QString* error, const QByteArray& display) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const Connection c(display);
    if (!c.get()) return fail(QStringLiteral("the X server has no display power saving (DPMS)"));
    Display* dpy = c.get();
    // A value the server refuses comes back as an X error, which would end
    // the program by default: the process's handler counts it per thread.
    X11Util::installErrorHandler();
    const bool taken = X11Util::checked(dpy, [&] {
        if (state.enabled) {
            // The server takes the stages only in order: standby, suspend, off.
            const CARD16 standby = state.standby;
            const CARD16 suspend = state.suspend ? std::max(state.suspend, state.standby) : 0;
            const CARD16 off = state.off ? std::max<CARD16>(state.off, std::max(suspend, standby)) : 0;
            DPMSSetTimeouts(dpy, standby, suspend, off);
            DPMSEnable(dpy);
        } else {
            DPMSDisable(dpy);
        }
    });
    if (!taken) return fail(QStringLiteral("the X server refused the display power saving times"));
    const auto now = c.state();
    if (!now || minutesOf(*now) != minutesOf(state))
        return fail(QStringLiteral("the X server kept its own display power saving times"));
    return true;
}

}  // namespace Dpms
