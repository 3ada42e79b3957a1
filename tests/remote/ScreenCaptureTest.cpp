#include "remote/screen/ScreenCapture.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <gtest/gtest.h>

#include "XvfbServer.h"

namespace {

// Collects what a capture source reports, with a gate the test opens and closes.
struct Sink {
    QMutex lock;
    std::vector<ScreenFrame> frames;
    std::vector<QSize> sizes;
    std::vector<QString> problems;
    std::atomic<bool> open = true;
    std::atomic<int> asked = 0;

    void start(FrameSource& source) {
        source.start(
            [this](QSize s) {
                QMutexLocker g(&lock);
                sizes.push_back(s);
            },
            [this](const ScreenFrame& f) {
                QMutexLocker g(&lock);
                frames.push_back(f);
            },
            [this] {
                ++asked;
                // One frame per opening, like the server's gate.
                return open.exchange(false);
            },
            [this](const QString& p) {
                QMutexLocker g(&lock);
                problems.push_back(p);
            });
    }
    size_t frameCount() {
        QMutexLocker g(&lock);
        return frames.size();
    }
    ScreenFrame frame(size_t i) {
        QMutexLocker g(&lock);
        return frames.at(i);
    }
};

void fill(XClient& c, unsigned long rgb, int x, int y, int w, int h) {
    GC gc = XCreateGC(c.dpy(), c.window(), 0, nullptr);
    XSetForeground(c.dpy(), gc, rgb);
    XFillRectangle(c.dpy(), c.window(), gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(c.dpy(), gc);
    XSync(c.dpy(), False);
}

}  // namespace

TEST(ScreenScale, FrameSizeKeepsTheLongerSideAt1800AndTheScaleAtTwo) {
    struct Case {
        QSize in, out;
    } cases[] = {{{1920, 1080}, {1800, 1012}}, {{800, 600}, {1600, 1200}}, {{1, 1}, {2, 2}},
                 {{3840, 2160}, {1800, 1012}}, {{1080, 1920}, {1012, 1800}}};
    for (const Case& c : cases) EXPECT_EQ(ScreenScale::frameSize(c.in), c.out) << c.in.width() << "x" << c.in.height();
}

TEST(ScreenScale, BilinearKeepsFlatAreasAndBlendsEdges) {
    // 4x2 source: left half black, right half white; 2x1 keeps both, 3x1 blends the middle.
    std::vector<uchar> src(4 * 2 * 4, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 2; x < 4; ++x)
            for (int c = 0; c < 3; ++c) src[(y * 4 + x) * 4 + c] = 255;
    std::vector<uchar> dst(3 * 1 * 4);
    ScreenScale::bilinear(src.data(), 4, 2, 16, dst.data(), 3, 1);
    EXPECT_LT(dst[0], 20);
    EXPECT_GT(dst[4], 100);
    EXPECT_LT(dst[4], 160);
    EXPECT_GT(dst[8], 235);
    EXPECT_EQ(dst[3], 255);
}

class ScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
        client = std::make_unique<XClient>(x.name());
        ASSERT_TRUE(client->dpy());
        fill(*client, 0x202020, 0, 0, 1920, 1080);
    }
    XvfbServer x;
    std::unique_ptr<XClient> client;
};

TEST_F(ScreenCaptureTest, FramesAreJpegsOfTheFrameSizeAndAnUnchangedScreenSendsNothing) {
    Sink sink;
    CaptureSource::Options o;
    o.display = x.name();
    CaptureSource source(o);
    sink.start(source);
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 1; }, 15000));
    const QByteArray jpeg = sink.frame(0).jpeg;
    ASSERT_GE(jpeg.size(), 2);
    EXPECT_EQ(quint8(jpeg[0]), 0xFF);
    EXPECT_EQ(quint8(jpeg[1]), 0xD8);
    EXPECT_EQ(QImage::fromData(jpeg, "JPEG").size(), QSize(1800, 1012));
    {
        QMutexLocker g(&sink.lock);
        ASSERT_FALSE(sink.sizes.empty());
        EXPECT_EQ(sink.sizes.front(), QSize(1800, 1012));
        ASSERT_FALSE(sink.problems.empty());
        EXPECT_EQ(sink.problems.back(), QString()) << "capture started";
    }
    // The gate is open and nothing changes: no frame is even asked for.
    sink.open = true;
    const int asked = sink.asked;
    waitUntil([] { return false; }, 600);
    EXPECT_EQ(sink.frameCount(), 1u);
    EXPECT_EQ(sink.asked, asked);
}

TEST_F(ScreenCaptureTest, AChangeMadeWhileTheGateIsClosedArrivesInTheNextFrame) {
    Sink sink;
    CaptureSource::Options o;
    o.display = x.name();
    CaptureSource source(o);
    sink.start(source);
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 1; }, 15000));
    // The gate stays shut (the first frame is still "in flight") while the screen changes.
    fill(*client, 0xFF0000, 960, 540, 400, 300);
    ASSERT_TRUE(waitUntil([&] { return sink.asked >= 3; }, 15000)) << "the source keeps asking while damage is pending";
    EXPECT_EQ(sink.frameCount(), 1u);
    sink.open = true;
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 2; }, 15000));
    const QImage img = QImage::fromData(sink.frame(1).jpeg, "JPEG");
    const QColor c = img.pixelColor(1000, 600);  // inside the red block, scaled by 0.9375
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.green(), 60);
}

TEST_F(ScreenCaptureTest, AFrameThatFailsToEncodeStillReachesTheServerEmpty) {
    Sink sink;
    std::atomic<int> calls = 0;
    CaptureSource::Options o;
    o.display = x.name();
    o.encode = [&](const uchar* px, int w, int h, int stride) {
        return ++calls == 1 ? QByteArray() : ScreenScale::encodeJpeg(px, w, h, stride);
    };
    CaptureSource source(o);
    sink.start(source);
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 1; }, 15000));
    EXPECT_TRUE(sink.frame(0).jpeg.isEmpty()) << "the server learns of the failure and opens its gate";
    // The screen did not change, yet what failed to go out is sent next.
    sink.open = true;
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 2; }, 15000));
    EXPECT_FALSE(sink.frame(1).jpeg.isEmpty());
}

TEST_F(ScreenCaptureTest, ALockedScreenIsSentWithoutDamage) {
    Sink sink;
    CaptureSource::Options o;
    o.display = x.name();
    o.locked = [] { return true; };
    o.lockIntervalMs = 50;
    CaptureSource source(o);
    sink.start(source);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == n; }, 15000)) << n;
        sink.open = true;
    }
}

TEST(ScreenCaptureProblems, AWaylandSessionSaysItCannotBeCaptured) {
    qputenv("XDG_SESSION_TYPE", "wayland");
    Sink sink;
    CaptureSource source;
    sink.start(source);
    const bool reported = waitUntil(
        [&] {
            QMutexLocker g(&sink.lock);
            return !sink.problems.empty();
        },
        3000);
    qunsetenv("XDG_SESSION_TYPE");
    ASSERT_TRUE(reported);
    QMutexLocker g(&sink.lock);
    EXPECT_TRUE(sink.problems.front().startsWith("Could not capture the screen: ")) << sink.problems.front().toStdString();
    EXPECT_TRUE(sink.frames.empty());
}
