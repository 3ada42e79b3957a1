#include "platform/ProcessSignals.h"

#include "platform/UserProcesses.h"

#include <QSet>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace ProcessSignals {

const char* refusalName(Refusal r) {
    switch (r) {
    case Refusal::none: return "none";
    case Refusal::lowPid: return "lowPid";
    case Refusal::self: return "self";
    case Refusal::otherUser: return "otherUser";
    case Refusal::desktop: return "desktop";
    case Refusal::gone: return "gone";
    case Refusal::reused: return "reused";
    case Refusal::failed: return "failed";
    }
    return "?";
}

bool isDesktopService(const QString& exeName) {
    static const QSet<QString>& names = *new QSet<QString>{// The portals' document store and permission store.
                                                           "xdg-document-portal", "xdg-permission-store",
                                                           // The accessibility bus.
                                                           "at-spi-bus-launcher", "at-spi2-registryd",
                                                           // Settings daemons.
                                                           "gnome-settings-daemon", "mate-settings-daemon",
                                                           "cinnamon-settings-daemon", "xsettingsd", "dconf-service"};
    // The portal and its backends (-gnome, -gtk, -kde, -wlr, ...); the
    // plugins of GNOME's and Cinnamon's settings daemons.
    static const char* const prefixes[] = {"xdg-desktop-portal", "gsd-", "csd-"};
    if (names.contains(exeName)) return true;
    for (const char* prefix : prefixes)
        if (exeName.startsWith(QLatin1String(prefix))) return true;
    return false;
}

bool isDesktopProcess(const QString& exeName, bool loginLeader, const QByteArray& cgroup) {
    static const QSet<QString>& names = *new QSet<QString>{
        // Display servers and their starters.
        "Xorg", "X", "Xwayland", "Xvfb", "Xephyr", "Xvnc", "xinit", "Xsession",
        // Session managers and display managers' session programs.
        "gnome-session-binary", "gnome-session", "ksmserver", "startplasma-x11", "startplasma-wayland",
        "plasma_session", "xfce4-session", "mate-session", "cinnamon-session", "lxqt-session", "lxsession", "lightdm",
        "gdm-x-session", "gdm-wayland-session", "sddm",
        // Shells, window managers and compositors.
        "gnome-shell", "mutter", "kwin_x11", "kwin_wayland", "kwin_wayland_wrapper", "plasmashell", "kded5", "kded6",
        "xfwm4", "xfdesktop", "xfsettingsd", "marco", "cinnamon", "muffin", "budgie-wm", "openbox", "fluxbox", "icewm",
        "jwm", "fvwm", "fvwm3", "awesome", "bspwm", "dwm", "herbstluftwm", "xmonad", "spectrwm", "enlightenment",
        "metacity", "compiz", "gala", "i3", "sway", "river", "niri", "weston", "labwc", "wayfire", "Hyprland", "cage",
        "picom", "compton",
        // Panels, docks, trays and bars.
        "xfce4-panel", "mate-panel", "gnome-panel", "budgie-panel", "lxpanel", "lxqt-panel", "vala-panel", "wingpanel",
        "trayer", "stalonetray", "tint2", "polybar", "waybar", "swaybar", "i3bar", "lemonbar", "yambar", "nwg-panel",
        "nwg-dock", "plank", "latte-dock", "docky", "cairo-dock",
        // The session's plumbing.
        "systemd", "dbus-daemon", "dbus-broker", "pipewire", "wireplumber", "pulseaudio", "vorla"};
    if (loginLeader || names.contains(exeName) || isDesktopService(exeName)) return true;
    // Children of a desktop launcher carry its app scope; the session's own
    // services live in session.slice.
    return cgroup.contains("/session.slice/");
}

bool isDesktopProcess(const QString& procRoot, qint32 pid) {
    const auto stat = UserProcesses::statOf(procRoot, pid);
    QString exe = UserProcesses::exeBaseName(UserProcesses::exePathOf(procRoot, pid));
    if (exe.isEmpty() && stat) exe = QString::fromUtf8(stat->comm);
    // Any program may lead a session: a terminal starts every tab's and
    // pane's program as a session leader, a dev server included. The login's
    // own leader is the one whose parent is not the user's: the display
    // manager or login that started the session waits there as root.
    bool loginLeader = false;
    if (stat && stat->session == pid && stat->ppid > 1) {
        const auto own = UserProcesses::euidOf(procRoot, pid);
        const auto parent = UserProcesses::euidOf(procRoot, stat->ppid);
        loginLeader = own && parent && *own != *parent;
    }
    return isDesktopProcess(exe, loginLeader, UserProcesses::cgroupOf(procRoot, pid));
}

Refusal check(const Target& t, const QString& procRoot, std::optional<quint32> uid, std::optional<qint32> selfPid) {
    if (t.pid <= 1) return Refusal::lowPid;
    if (t.pid == selfPid.value_or(qint32(::getpid()))) return Refusal::self;
    const auto stat = UserProcesses::statOf(procRoot, t.pid);
    if (!stat) return Refusal::gone;
    if (t.startTime && stat->startTime != *t.startTime) return Refusal::reused;
    if (t.exeName && UserProcesses::exeBaseName(UserProcesses::exePathOf(procRoot, t.pid)) != *t.exeName)
        return Refusal::reused;
    const auto euid = UserProcesses::euidOf(procRoot, t.pid);
    const bool sessionMate = t.sameSession && stat->session == *t.sameSession;
    if (!sessionMate && (!euid || *euid != uid.value_or(quint32(::geteuid())))) return Refusal::otherUser;
    if (isDesktopProcess(procRoot, t.pid)) return Refusal::desktop;
    return Refusal::none;
}

Refusal send(const Target& t, int sig, const QString& procRoot) {
    if (t.pid <= 1) return Refusal::lowPid;
    // Another user's session mate may only be continued.
    if (t.sameSession && sig != SIGCONT) return Refusal::otherUser;
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, t.pid, 0));
    if (fd < 0 && errno != ENOSYS) return errno == ESRCH ? Refusal::gone : Refusal::failed;
    if (fd >= 0) {
        // The pidfd holds this very process: the checks below cannot be
        // outrun by a reuse of the pid.
        const Refusal r = check(t, procRoot);
        Refusal result = r;
        if (r == Refusal::none && ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) != 0) result = Refusal::failed;
        ::close(fd);
        return result;
    }
#endif
    const Refusal r = check(t, procRoot);
    if (r != Refusal::none) return r;
    return ::kill(t.pid, sig) == 0 ? Refusal::none : Refusal::failed;
}

}  // namespace ProcessSignals
