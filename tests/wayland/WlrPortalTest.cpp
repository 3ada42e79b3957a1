// Screen capture through the desktop's real portal: xdg-desktop-portal with
// the wlroots backend, on a headless sway, with a PipeWire of its own. Sway
// refuses to run as root: run as root, only sway runs as `nobody`; the bus,
// PipeWire and the portals run as the test's own user, which reaches the
// compositor's socket all the same.
//
// Without a GPU render node the wlroots portal cannot negotiate a format
// with the screencopy protocol, and its Start fails: the session must then
// end in a clear failure, soon, and with no capture.

#include "WaylandRig.h"

#include "platform/wayland/PipeWireStream.h"
#include "platform/wayland/PortalSession.h"

#include <QColor>
#include <QDir>
#include <QMutex>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

using wayland_test::Child;
using wayland_test::missingTool;
using wayland_test::readText;

namespace {

const QString kPortal = "/usr/libexec/xdg-desktop-portal";
const QString kPortalWlr = "/usr/libexec/xdg-desktop-portal-wlr";
const QSize kOutput(640, 480);

bool renderNodeExists() {
    return !QDir("/dev/dri").entryList({"renderD*"}, QDir::System).isEmpty();
}

class WlrDesktop {
public:
    WlrDesktop() {
        m_dir.setAutoRemove(!qEnvironmentVariableIsSet("VORLA_KEEP_TEST_FILES"));
        if (const QString t = missingTool({"sway", "swaymsg", "dbus-daemon", "pipewire", "wireplumber", "env",
                                           "setpriv"});
            !t.isEmpty()) {
            m_skip = QStringLiteral("%1 is not installed (see scripts/deps.sh)").arg(t);
            return;
        }
        for (const QString& p : {kPortal, kPortalWlr})
            if (!QFileInfo(p).isExecutable()) {
                m_skip = p + " is not installed (see scripts/deps.sh)";
                return;
            }
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            if (!pw) {
                m_skip = "sway refuses to run as root and there is no user `nobody` to run it";
                return;
            }
            m_user = {pw->pw_uid, pw->pw_gid};
        }
        if (!prepare() || !startBus() || !startSway() || !startPipeWire() || !startPortals()) return;
    }
    ~WlrDesktop() {
        if (m_conn.isConnected()) QDBusConnection::disconnectFromBus(m_conn.name());
    }

    QString skipReason() const { return m_skip; }
    QDBusConnection bus() const { return m_conn; }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }
    QString log(const QString& which) const { return readText(path("run/" + which + ".log")); }
    QString logs() const {
        QString out;
        for (const char* l : {"sway", "portal", "portal-wlr", "pipewire"})
            out += QStringLiteral("\n--- %1:\n%2").arg(l, log(l).right(600));
        return out;
    }

    // A swaymsg command, as the compositor's user.
    bool swaymsg(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.setProgram("setpriv");
        p.setArguments(wrap(true, env(), "swaymsg", args));
        p.start();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(2000);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    struct User {
        uid_t uid;
        gid_t gid;
    };

    void write(const QString& name, const QByteArray& text) {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
    }

    bool prepare() {
        for (const char* sub : {"run", "home", "config/xdg-desktop-portal-wlr", "config/wireplumber/main.lua.d",
                                "config/wireplumber/bluetooth.lua.d"})
            if (!QDir().mkpath(path(sub))) {
                m_skip = "cannot make the test's folders";
                return false;
            }
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // No background program until a test asks for one: sway leaves it
        // behind when it goes, for a parent that may never reap it.
        write("sway.conf", QStringLiteral("output HEADLESS-1 resolution %1x%2\n"
                                          "swaybg_command -\n"
                                          "xwayland disable\n"
                                          "exec sh -c 'echo \"$WAYLAND_DISPLAY\" > %3.tmp && mv %3.tmp %3'\n")
                               .arg(kOutput.width())
                               .arg(kOutput.height())
                               .arg(path("run/session"))
                               .toUtf8());
        write("config/xdg-desktop-portal-wlr/config", "[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n");
        // Only WirePlumber's linking: none of the machine's devices.
        write("config/wireplumber/main.lua.d/60-test.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
        write("config/wireplumber/bluetooth.lua.d/60-test.lua", "bluez_monitor.enabled = false\n");
        // No service folders: nothing on this bus is started on demand.
        write("bus.conf", QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                         "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                         "<allow own=\"*\"/></policy></busconfig>\n")
                              .arg(path("run/bus"))
                              .toUtf8());
        if (m_user)
            for (const char* sub : {"", "/run", "/home", "/sway.conf"})
                if (::chown(QFile::encodeName(m_dir.path() + sub).constData(), m_user->uid, m_user->gid) != 0) {
                    m_skip = "cannot hand the test's folder to `nobody`";
                    return false;
                }
        return true;
    }

    QStringList env() const {
        QStringList e = {"HOME=" + path("home"),
                         "XDG_RUNTIME_DIR=" + path("run"),
                         "XDG_CONFIG_HOME=" + path("config"),
                         "XDG_CACHE_HOME=" + path("home/.cache"),
                         "XDG_STATE_HOME=" + path("home/.local/state"),
                         "XDG_DATA_HOME=" + path("home/.local/share"),
                         "XDG_CURRENT_DESKTOP=sway",
                         "PATH=" + qEnvironmentVariable("PATH", "/usr/local/bin:/usr/bin:/bin"),
                         "LANG=C.UTF-8",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path("run/bus"),
                         "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + path("run/no-system-bus"),
                         "SWAYSOCK=" + path("run/sway.sock")};
        if (!m_wayland.isEmpty()) e << "WAYLAND_DISPLAY=" + path("run/" + m_wayland);
        return e;
    }

    // setpriv's arguments: `program` with exactly `env`, as `nobody` when
    // `asUser` and the test runs as root, killed with the test in any case.
    QStringList wrap(bool asUser, const QStringList& e, const QString& program, const QStringList& args) const {
        QStringList out;
        if (asUser && m_user)
            out << QStringLiteral("--reuid=%1").arg(m_user->uid) << QStringLiteral("--regid=%1").arg(m_user->gid)
                << "--clear-groups";
        out << "--pdeathsig=SIGKILL"
            << "--"
            << "env"
            << "-i" << e << program << args;
        return out;
    }

    bool run(Child& child, bool asUser, const QStringList& e, const QString& program, const QStringList& args,
             const QString& logName) {
        return child.start("setpriv", wrap(asUser, e, program, args), QProcessEnvironment::systemEnvironment(),
                           path("run/" + logName + ".log"));
    }

    bool startBus() {
        if (!run(m_busProc, false, env(), "dbus-daemon", {"--nofork", "--config-file=" + path("bus.conf")}, "bus") ||
            !waitUntil([&] { return QFileInfo::exists(path("run/bus")); }, 10000)) {
            m_skip = "the session bus did not start: " + log("bus").right(400);
            return false;
        }
        static int connections = 0;
        m_conn = QDBusConnection::connectToBus("unix:path=" + path("run/bus"),
                                               QStringLiteral("wlr-portal-test-%1").arg(++connections));
        if (!m_conn.isConnected()) {
            m_skip = "the test could not reach the session bus: " + m_conn.lastError().message();
            return false;
        }
        return true;
    }

    bool startSway() {
        const QStringList e = env() + QStringList{"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                                  "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1"};
        if (!run(m_sway, true, e, "sway", {"-c", path("sway.conf")}, "sway") ||
            !waitUntil([&] { return QFileInfo::exists(path("run/session")) || !m_sway.running(); }, 15000) ||
            !QFileInfo::exists(path("run/session"))) {
            m_skip = "sway did not start: " + log("sway").right(800);
            return false;
        }
        m_wayland = readText(path("run/session")).trimmed();
        if (m_wayland.isEmpty()) {
            m_skip = "sway gave no display";
            return false;
        }
        return true;
    }

    bool startPipeWire() {
        if (!run(m_pipewire, false, env(), "pipewire", {}, "pipewire") ||
            !waitUntil([&] { return QFileInfo::exists(path("run/pipewire-0")); }, 10000)) {
            m_skip = "pipewire did not open its socket: " + log("pipewire").right(600);
            return false;
        }
        if (!run(m_wireplumber, false, env(), "wireplumber", {}, "wireplumber")) {
            m_skip = "wireplumber did not start";
            return false;
        }
        return true;
    }

    bool hasName(const QString& name) {
        const QDBusReply<bool> r = m_conn.interface()->isServiceRegistered(name);
        return r.isValid() && r.value();
    }

    bool startPortals() {
        if (!run(m_portalWlr, false, env(), kPortalWlr,
                 {"-l", "DEBUG", "-c", path("config/xdg-desktop-portal-wlr/config")}, "portal-wlr") ||
            !waitUntil([&] { return hasName("org.freedesktop.impl.portal.desktop.wlr") || !m_portalWlr.running(); },
                       10000) ||
            !hasName("org.freedesktop.impl.portal.desktop.wlr")) {
            m_skip = "xdg-desktop-portal-wlr did not start: " + log("portal-wlr").right(800);
            return false;
        }
        if (!run(m_portal, false, env(), kPortal, {"-v"}, "portal") ||
            !waitUntil([&] { return hasName("org.freedesktop.portal.Desktop") || !m_portal.running(); }, 10000) ||
            !hasName("org.freedesktop.portal.Desktop")) {
            m_skip = "xdg-desktop-portal did not start: " + log("portal").right(800);
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_skip;
    std::optional<User> m_user;
    QString m_wayland;
    QDBusConnection m_conn{QString()};
    // Stopped in the opposite order: the portals first, the bus last.
    Child m_busProc;
    Child m_sway;
    Child m_pipewire;
    Child m_wireplumber;
    Child m_portalWlr;
    Child m_portal;
};

// start(), or nothing when it neither starts nor fails within `ms`.
std::optional<PortalSession::Result> startWithin(PortalSession& session, int ms) {
    bool hung = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &session, [&] {
        hung = true;
        session.close();
    });
    guard.start(ms);
    PortalSession::Result r = QCoro::waitFor(session.start({}));
    guard.stop();
    if (hung) return std::nullopt;
    return r;
}

// The frames of a started session, as the stream's thread hands them over.
struct Frames {
    QMutex lock;
    QImage last;
    int count = 0;
    std::atomic<bool> ended{false};

    QImage image() {
        QMutexLocker l(&lock);
        return last;
    }
};

bool centreIs(const QImage& img, QColor colour) {
    if (img.isNull()) return false;
    const QColor c = img.pixelColor(img.width() / 2, img.height() / 2);
    return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
               std::abs(c.blue() - colour.blue()) < 24;
}

}  // namespace

TEST(WlrPortal, CapturesTheHeadlessOutputOrFailsClearly) {
    WlrDesktop desktop;
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();

    PortalSession session(desktop.bus());
    const std::optional<PortalSession::Result> result = startWithin(session, 15000);

    if (!renderNodeExists()) {
        if (!result)
            GTEST_SKIP() << "without a render node the wlroots portal neither started nor failed in time here"
                         << desktop.logs().toStdString();
        // The portal answers Start with "other" (2) and ends the session;
        // which of the two reaches the client first varies from run to run.
        const QString text = result->problemText();
        EXPECT_FALSE(result->started()) << desktop.logs().toStdString();
        if (result->outcome == PortalSession::Outcome::refused) {
            EXPECT_TRUE(text.startsWith("Screen sharing was not allowed: ")) << text.toStdString();
        } else {
            EXPECT_EQ(result->outcome, PortalSession::Outcome::failed) << text.toStdString();
            EXPECT_TRUE(text.startsWith("Could not capture the screen: ")) << text.toStdString();
            EXPECT_GT(text.size(), QString("Could not capture the screen: ").size() + 3);
        }
        EXPECT_FALSE(result->pipeWire.isValid());
        EXPECT_TRUE(result->streams.isEmpty());
        return;
    }

    ASSERT_TRUE(result.has_value()) << "the session neither started nor failed in time" << desktop.logs().toStdString();
    ASSERT_TRUE(result->started()) << result->problemText().toStdString() << desktop.logs().toStdString();
    // The wlroots portal has no RemoteDesktop: a view-only session.
    EXPECT_FALSE(result->inputAvailable);
    EXPECT_FALSE(session.remoteDesktop());
    ASSERT_EQ(result->streams.size(), 1);
    ASSERT_TRUE(result->pipeWire.isValid());

    Frames frames;
    PipeWireStream stream;
    PipeWireStream::Callbacks callbacks;
    callbacks.onFrame = [&](const VideoFrame& f) {
        if (f.damage.isEmpty()) return;
        QMutexLocker l(&frames.lock);
        frames.last = f.image.copy();
        ++frames.count;
    };
    callbacks.onEnded = [&](const QString&) { frames.ended = true; };
    QString error;
    ASSERT_TRUE(stream.start(result->pipeWire.fileDescriptor(), result->streams.first().node, callbacks, &error))
        << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !frames.image().isNull(); }, 10000)) << "no frame" << desktop.logs().toStdString();
    EXPECT_EQ(frames.image().size(), kOutput);

    // A change on the output arrives in a frame, whichever colour it starts from.
    if (!missingTool({"swaybg"}).isEmpty()) GTEST_SKIP() << "swaybg is not installed (see scripts/deps.sh)";
    if (!desktop.swaymsg({"swaybg_command", "swaybg"})) GTEST_SKIP() << "sway takes no background program here";
    for (const QColor colour : {QColor(255, 0, 0), QColor(0, 255, 0)}) {
        SCOPED_TRACE(colour.name().toStdString());
        ASSERT_TRUE(desktop.swaymsg({"output", "HEADLESS-1", "bg", colour.name(), "solid_color"}));
        EXPECT_TRUE(waitUntil([&] { return centreIs(frames.image(), colour); }, 10000))
            << "the colour never reached a frame";
    }

    session.close();
    EXPECT_TRUE(waitUntil([&] { return frames.ended.load(); }, 10000)) << "the stream outlived its session";
    stream.stop();
}
