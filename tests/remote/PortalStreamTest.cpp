// Screen sharing through the portal for as long as the desktop's stream
// runs: many sessions in a row, each on a fresh source, whatever buffers and
// metadata the source offers. A reader that keeps the source's buffers past
// their cycle strands them in the source's queue, and the frames stop after
// the first few; here every second of every session must bring frames.

#include "../wayland/PipeWireProducer.h"
#include "../wayland/WaylandRig.h"
#include "TestPhone.h"

#include "platform/Defaults.h"
#include "platform/wayland/PortalLink.h"
#include "platform/wayland/PortalScreenSource.h"
#include "remote/screen/ScreenServer.h"

#include <atomic>
#include <numeric>
#include <gtest/gtest.h>
#include <thread>

using wayland_test::FakePortal;
using wayland_test::PipeWireProducer;
using wayland_test::PipeWireRig;

namespace {

const QString kCode = QStringLiteral("test-pairing-code-0123456789abcd");
// Smaller than a desktop's 1920 x 1080, which stalls the same way: lighter
// for a machine running many tests at once.
const QSize kMonitor(1280, 720);
constexpr int kSessions = 20;
// A session runs until the phone has had kSeconds * kLeastPerSecond frames
// after its warm-up: a stall never brings them. Load only slows them (seen:
// 4 to 9 a second at a load of 40 on 8 cores, one second with a single frame
// at a load of 20 beside stress-ng), so the frames are waited for, not timed,
// and the longest pause between two frames must stay far from a stall's.
constexpr int kLeastPerSecond = 10;
constexpr int kSeconds = 8;
constexpr qint64 kLongestPauseMs = 5000;
constexpr int kAllFramesMs = 90000;
// A session's frames are counted once they flow, from its fifth frame: the
// first whole-picture encodes and the threads' first runs on a busy machine
// come before; a stall is what comes after.
constexpr size_t kWarmUpFrames = 5;

struct Row {
    const char* name;
    bool gstreamer;  // GStreamer's pipewiresink (8 buffers, Busy metadata only)
    PipeWireProducer::Offer offer;
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

// A source of the test's own, sending a moving square as a compositor
// would: into a free buffer, or not at all. It sends 30 times a second, so
// that the reader's own 15 a second are there to take even when it runs
// late on a busy machine.
class PacedSource {
public:
    ~PacedSource() { stop(); }
    quint32 start(PipeWireRig& rig, const PipeWireProducer::Offer& offer) {
        if (!m_producer.start(rig.socketPath(), kMonitor, offer)) return 0;
        quint32 node = 0;
        waitUntil([&] { return (node = m_producer.nodeId()) != 0; }, 5000);
        const bool damage = offer.damage;
        m_thread = std::thread([this, damage] {
            auto next = std::chrono::steady_clock::now();
            QRect last;
            for (int i = 0; !m_stop; ++i) {
                const QRect square((i * 24) % (kMonitor.width() - 120), (i * 14) % (kMonitor.height() - 120), 120, 120);
                PipeWireProducer::Picture p{0xFF202020, {}, false, square.center(), square, 0xFFF0F0F0};
                if (damage) p.damage = {last.isNull() ? QRect(QPoint(0, 0), kMonitor) : last, square};
                if (m_producer.sendIfFree(p)) last = square;
                next += std::chrono::microseconds(1000000 / 30);
                std::this_thread::sleep_until(next);  // the source's own frame clock
            }
        });
        return node;
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        m_producer.stop();
    }

private:
    PipeWireProducer m_producer;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
};

class PortalStream : public ::testing::TestWithParam<Row> {};

TEST_P(PortalStream, EverySessionGetsFramesForAllOfItsTime) {
    const Row& row = GetParam();
    resetDefaults();
    PipeWireRig rig;
    if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
    FakePortal portal(QJsonObject{{"pipewire_socket", rig.socketPath()}});
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
    QMap<PortalSession::Grant, QString> stored;
    PortalLink::Options lo;
    lo.bus = portal.client();
    lo.loadToken = [&](PortalSession::Grant g) { return stored.value(g); };
    lo.saveToken = [&](PortalSession::Grant g, const QString& t) { stored[g] = t; };
    PortalLink link(lo);
    ScreenServer::Options o;
    o.timings.beatMs = 500;
    o.makeScreen = [&] { return link.screenSource(); };
    o.makeInput = [&] { return link.inputSink(); };
    o.locked = [] { return false; };
    o.badge = false;
    o.loopbackOnly = true;
    ScreenServer server(o);
    server.apply(true, kCode, 0);
    ASSERT_TRUE(waitUntil([&] { return server.running(); }, 15000));

    for (int session = 0; session < kSessions; ++session) {
        SCOPED_TRACE("session " + std::to_string(session + 1));
        const QString name = QStringLiteral("monitor-%1").arg(session);
        QString error;
        PacedSource paced;
        const quint32 node =
            row.gstreamer ? rig.addSource(name, "BGRx", kMonitor, "ball", &error) : paced.start(rig, row.offer);
        ASSERT_NE(node, 0u) << error.toStdString();
        portal.configure(
            {{"streams", QJsonArray{QJsonObject{{"node", int(node)},
                                                {"size", QJsonArray{kMonitor.width(), kMonitor.height()}}}}}});

        remotetest::TestPhone phone(kCode);
        ASSERT_TRUE(phone.open(server.listeningPort()));
        phone.hello({{"name", "Test phone"}});
        phone.keepAlive(true);
        ASSERT_TRUE(phone.waitFor(ScreenCrypto::Kind::frame)) << server.problem().toStdString();
        const auto frameTimes = [&] {
            std::vector<qint64> at;
            for (size_t i = 0; i < phone.received.size(); ++i)
                if (phone.received[i].kind == ScreenCrypto::Kind::frame) at.push_back(phone.receivedAt[i]);
            return at;
        };
        qint64 first = -1;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::vector<qint64> at = frameTimes();
                if (at.size() >= kWarmUpFrames) first = at[kWarmUpFrames - 1];
                return first >= 0;
            },
            kAllFramesMs))
            << "frames never flowed; " << frameTimes().size() << " came";
        const auto framesSinceFirst = [&] {
            std::vector<qint64> since;
            for (const qint64 t : frameTimes())
                if (t >= first) since.push_back(t);
            return since;
        };
        const size_t wanted = size_t(kLeastPerSecond * kSeconds);
        const bool all = waitUntil([&] { return framesSinceFirst().size() >= wanted; }, kAllFramesMs);
        const std::vector<qint64> since = framesSinceFirst();
        std::string counts;  // frames in each second since the first, for the message
        std::vector<int> perSecond;
        for (const qint64 t : since) {
            const size_t s = size_t((t - first) / 1000);
            if (perSecond.size() <= s) perSecond.resize(s + 1, 0);
            ++perSecond[s];
        }
        for (const int n : perSecond) counts += std::to_string(n) + " ";
        ASSERT_TRUE(all) << "the frames stopped: " << since.size() << " of " << wanted
                         << " came; frames in each second: " << counts << server.problem().toStdString();
        qint64 longest = 0;
        for (size_t i = 1; i < wanted; ++i) longest = std::max(longest, since[i] - since[i - 1]);
        EXPECT_LT(longest, kLongestPauseMs) << "frames in each second: " << counts;
        EXPECT_TRUE(server.problem().isEmpty()) << server.problem().toStdString();
        // Where the source sends the pointer as metadata, the phone hears it.
        if (!row.gstreamer && row.offer.cursor) {
            EXPECT_FALSE(phone.of(ScreenCrypto::Kind::cursor).empty()) << "no cursor message from the metadata";
        }

        phone.sendRaw(ScreenCrypto::Kind::bye, ++phone.seq, {});
        ASSERT_TRUE(waitUntil([&] { return link.state().phase == PortalLink::Phase::idle; }, 15000))
            << "the session did not end with its viewer";
        if (row.gstreamer) rig.removeSource(name);
        if (HasFailure()) break;  // one stalled session says it all
    }
    EXPECT_EQ(portal.dialogs(), 1u) << "the desktop asked again after the first grant";
}

INSTANTIATE_TEST_SUITE_P(Sources, PortalStream,
                         ::testing::Values(Row{"BusyMetadataOnly", true, {}},
                                           Row{"DamageMetadata", false, {4, 2, 8, true, true, true, false}},
                                           Row{"TwoBuffers", false, {2, 2, 2, true, false, false, false}},
                                           Row{"SixteenBuffers", false, {16, 16, 16, true, false, false, false}}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The wait before a stream of pointer updates alone is said to send no
// picture: as given on a quiet machine, longer on a busy one, never as long
// as the wait for a first picture.
TEST(PortalStreamPointerOnly, TheWaitGrowsWithTheLoadPerCore) {
    struct Case {
        double load;
        int cores;
        int ms;
    };
    const Case cases[] = {
        {0.0, 8, 2000},  {4.0, 8, 2000},    {8.0, 8, 2000}, {16.0, 8, 4000},
        {36.0, 8, 9000}, {400.0, 8, 15000}, {3.0, 0, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.load) + " on " + std::to_string(c.cores));
        EXPECT_EQ(PortalScreenSource::pointerOnlyWaitMs(c.load, c.cores), c.ms);
    }
    static_assert(PortalScreenSource::pointerOnlyMostMs < PortalScreenSource::firstPictureMs);
}

// A desktop whose screen cast carries the pointer and never a picture (KWin
// on an output it does not render for screen casts: every buffer has the
// pointer's place and no pixels), or that sends nothing at all, is said to
// send no picture within the same wait, well before the wait for a slow
// first picture runs out.
TEST(PortalStreamPointerOnly, AStreamOfPointerUpdatesOnlyOrOfNothingIsToldSoon) {
    struct Row {
        const char* name;
        bool pointerMoves;  // each move a buffer without pixels
    } rows[] = {{"pointer updates only", true}, {"nothing at all", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetDefaults();
        PipeWireRig rig;
        if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
        FakePortal portal(QJsonObject{{"pipewire_socket", rig.socketPath()}});
        if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();
        PortalLink::Options lo;
        lo.bus = portal.client();
        PortalLink link(lo);
        ScreenServer::Options o;
        o.makeScreen = [&] { return link.screenSource(); };
        o.makeInput = [&] { return link.inputSink(); };
        o.locked = [] { return false; };
        o.badge = false;
        o.loopbackOnly = true;
        ScreenServer server(o);
        server.apply(true, kCode, 0);
        ASSERT_TRUE(waitUntil([&] { return server.running(); }, 15000));

        PipeWireProducer producer;
        ASSERT_TRUE(producer.start(rig.socketPath(), kMonitor));
        quint32 node = 0;
        ASSERT_TRUE(waitUntil([&] { return (node = producer.nodeId()) != 0; }, 15000));
        portal.configure(
            {{"streams", QJsonArray{QJsonObject{{"node", int(node)},
                                                {"size", QJsonArray{kMonitor.width(), kMonitor.height()}}}}}});
        remotetest::TestPhone phone(kCode);
        ASSERT_TRUE(phone.open(server.listeningPort()));
        phone.hello({{"name", "Test phone"}});
        phone.keepAlive(true);
        ASSERT_TRUE(waitUntil([&] { return producer.streaming(); }, 30000)) << server.problem().toStdString();

        // Told well within the 30 s given to a first picture that is slow to come.
        const QString text = QStringLiteral("Could not capture the screen: the desktop's stream sent no picture.");
        int x = 0;
        EXPECT_TRUE(waitUntil(
            [&] {
                if (row.pointerMoves)
                    producer.sendIfFree(PipeWireProducer::Picture{0, {}, true, QPoint(100 + x++ % 500, 300), {}, 0});
                return server.problem() == text;
            },
            PortalScreenSource::firstPictureMs - 10000))
            << "said: " << server.problem().toStdString();
        ASSERT_TRUE(phone.waitClosed(30000)) << "the phone was left waiting";
        EXPECT_EQ(phone.closeReason, text);
        EXPECT_TRUE(phone.of(ScreenCrypto::Kind::frame).empty());
    }
}

}  // namespace
