// Screen capture through the desktop's real portal: xdg-desktop-portal with
// the wlroots backend, on a headless sway, with a PipeWire of its own. Sway
// refuses to run as root: run as root, only sway runs as `nobody`; the bus,
// PipeWire and the portals run as the test's own user, which reaches the
// compositor's socket all the same.
//
// Without a GPU render node the wlroots portal cannot negotiate a format
// with the screencopy protocol, and its Start fails: the session must then
// end in a clear failure, soon, and with no capture.

#include "SwaySession.h"

#include "platform/wayland/PipeWireStream.h"
#include "platform/wayland/PortalSession.h"

#include <QColor>
#include <QDir>
#include <QMutex>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <qcoro/qcorotask.h>

using wayland_test::Child;
using wayland_test::hasRenderNode;
using wayland_test::missingTool;
using wayland_test::SwaySession;

namespace {

const QString kPortal = "/usr/libexec/xdg-desktop-portal";
const QString kPortalWlr = "/usr/libexec/xdg-desktop-portal-wlr";
const QSize kOutput(640, 480);

// Sway with PipeWire and the real portals beside it, all on the session's bus.
class WlrDesktop : public SwaySession {
public:
    WlrDesktop()
        : SwaySession({.output = kOutput,
                       // No background program until a test asks for one: sway
                       // leaves it behind when it goes, for a parent that may never reap it.
                       .moreConfig = "swaybg_command -\n",
                       .connectionName = "wlr-portal-test",
                       .tools = {"pipewire", "wireplumber"}}) {
        for (const QString& p : {kPortal, kPortalWlr})
            if (!QFileInfo(p).isExecutable()) fail(p + " is not installed (see scripts/deps.sh)");
        if (!ok() || !configure() || !startBusAndSway() || !startPipeWire() || !startPortals()) return;
    }

    QString logs() const {
        QString out;
        for (const char* l : {"sway", "portal", "portal-wlr", "pipewire"})
            out += QStringLiteral("\n--- %1:\n%2").arg(l, log(l).right(600));
        return out;
    }

private:
    bool configure() {
        if (!makeFolders({"home/.config/xdg-desktop-portal-wlr", "home/.config/wireplumber/main.lua.d",
                          "home/.config/wireplumber/bluetooth.lua.d"}))
            return false;
        write("home/.config/xdg-desktop-portal-wlr/config",
              "[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n");
        // Only WirePlumber's linking: none of the machine's devices.
        write("home/.config/wireplumber/main.lua.d/60-test.lua",
              "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
        write("home/.config/wireplumber/bluetooth.lua.d/60-test.lua", "bluez_monitor.enabled = false\n");
        return true;
    }

    bool startPipeWire() {
        if (!run(m_pipewire, false, sessionEnv(), "pipewire", {}, "pipewire") ||
            !waitUntil([&] { return QFileInfo::exists(path("run/pipewire-0")); }, 10000))
            return fail("pipewire did not open its socket: " + log("pipewire").right(600));
        if (!run(m_wireplumber, false, sessionEnv(), "wireplumber", {}, "wireplumber"))
            return fail("wireplumber did not start");
        return true;
    }

    bool hasName(const QString& name) {
        const QDBusReply<bool> r = bus().interface()->isServiceRegistered(name);
        return r.isValid() && r.value();
    }

    bool startPortals() {
        if (!run(m_portalWlr, false, sessionEnv(), kPortalWlr,
                 {"-l", "DEBUG", "-c", path("home/.config/xdg-desktop-portal-wlr/config")}, "portal-wlr") ||
            !waitUntil([&] { return hasName("org.freedesktop.impl.portal.desktop.wlr") || !m_portalWlr.running(); },
                       10000) ||
            !hasName("org.freedesktop.impl.portal.desktop.wlr"))
            return fail("xdg-desktop-portal-wlr did not start: " + log("portal-wlr").right(800));
        if (!run(m_portal, false, sessionEnv(), kPortal, {"-v"}, "portal") ||
            !waitUntil([&] { return hasName("org.freedesktop.portal.Desktop") || !m_portal.running(); }, 10000) ||
            !hasName("org.freedesktop.portal.Desktop"))
            return fail("xdg-desktop-portal did not start: " + log("portal").right(800));
        return true;
    }

    // Stopped in the opposite order, before the session's own: the portals first.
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
               std::abs(c.blue() - colour.blue()) <
           24;
}

}  // namespace

TEST(WlrPortal, CapturesTheHeadlessOutputOrFailsClearly) {
    WlrDesktop desktop;
    if (!desktop.skipReason().isEmpty()) GTEST_SKIP() << desktop.skipReason().toStdString();

    // What the portal can do is the machine's: with a render node it
    // captures, without one it must fail. The deadline only bounds a portal
    // that never answers.
    const bool renderNode = hasRenderNode();
    PortalSession session(desktop.bus());
    const std::optional<PortalSession::Result> result = startWithin(session, 60000);
    ASSERT_TRUE(result.has_value()) << "the session neither started nor failed in time ("
                                    << (renderNode ? "with" : "without") << " a render node)"
                                    << desktop.logs().toStdString();

    if (!renderNode) {
        // The portal answers Start with "other" (2) and ends the session;
        // which of the two reaches the client first varies from run to run.
        // Either way it is a failure to capture, never a refusal.
        const QString text = result->problemText();
        EXPECT_FALSE(result->started()) << desktop.logs().toStdString();
        EXPECT_EQ(result->outcome, PortalSession::Outcome::failed) << text.toStdString();
        EXPECT_TRUE(text.startsWith("Could not capture the screen: ")) << text.toStdString();
        EXPECT_GT(text.size(), QString("Could not capture the screen: ").size() + 3);
        EXPECT_FALSE(result->pipeWire.isValid());
        EXPECT_TRUE(result->streams.isEmpty());
        return;
    }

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
    ASSERT_TRUE(waitUntil([&] { return !frames.image().isNull(); }, 10000))
        << "no frame" << desktop.logs().toStdString();
    EXPECT_EQ(frames.image().size(), kOutput);

    // A change on the output arrives in a frame, whichever colour it starts from.
    if (!missingTool({"swaybg"}).isEmpty()) GTEST_SKIP() << "swaybg is not installed (see scripts/deps.sh)";
    ASSERT_TRUE(desktop.runAs("swaymsg", {"swaybg_command", "swaybg"})) << "sway took no background program";
    for (const QColor colour : {QColor(255, 0, 0), QColor(0, 255, 0)}) {
        SCOPED_TRACE(colour.name().toStdString());
        ASSERT_TRUE(desktop.runAs("swaymsg", {"output", "HEADLESS-1", "bg", colour.name(), "solid_color"}));
        EXPECT_TRUE(waitUntil([&] { return centreIs(frames.image(), colour); }, 10000))
            << "the colour never reached a frame";
    }

    session.close();
    EXPECT_TRUE(waitUntil([&] { return frames.ended.load(); }, 10000)) << "the stream outlived its session";
    stream.stop();
}
