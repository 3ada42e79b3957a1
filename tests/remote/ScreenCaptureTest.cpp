#include "remote/screen/ScreenCapture.h"

#include "platform/x11/X11ScreenSource.h"
#include "remote/ScreenBackend.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

// A screen whose changes the test announces through an eventfd, as the X
// server's connection announces its damage notices.
class NoticedScreen : public ScreenSource {
public:
    NoticedScreen() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_pixels(64 * 48, 0xff202020u) {}
    ~NoticedScreen() override { ::close(m_fd); }
    // Any thread.
    void change() {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }
    std::optional<Failure> open() override { return std::nullopt; }
    void close() override {}
    QSize size() const override { return {64, 48}; }
    bool changed() override {
        quint64 count = 0;
        return ::read(m_fd, &count, sizeof count) == ssize_t(sizeof count) && count > 0;
    }
    int changeFd() const override { return m_fd; }
    std::optional<ScreenImage> grab() override {
        changed();
        ScreenImage img;
        img.bits = reinterpret_cast<const uchar*>(m_pixels.data());
        img.size = size();
        img.stride = 64 * 4;
        img.damage = {QRect(QPoint(0, 0), img.size)};
        return img;
    }
    std::optional<QPointF> cursor() override { return std::nullopt; }
    void wake() override {}

private:
    int m_fd;
    std::vector<quint32> m_pixels;
};

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<uchar> noise(int w, int h, quint32 seed) {
    QRandomGenerator gen(seed);
    std::vector<uchar> px(size_t(w) * h * 4);
    for (uchar& b : px) b = uchar(gen.bounded(256));
    return px;
}

}  // namespace

TEST(ScreenScale, CodingTheDamagedBandsGivesTheFrameOfAWholeCoding) {
    struct Case {
        QSize src;
        QRect damage;
    } cases[] = {
        {{1920, 1080}, {0, 0, 1, 1}},
        {{1920, 1080}, {1919, 1079, 1, 1}},
        {{1920, 1080}, {0, 500, 1920, 37}},
        {{1920, 1080}, {700, 1, 333, 3}},
        {{800, 600}, {0, 599, 800, 1}},
        {{800, 600}, {13, 0, 7, 599}},
        {{1001, 703}, {1000, 350, 1, 353}},
        {{1001, 703}, {0, 0, 1001, 2}},
        {{3001, 999}, {1500, 498, 501, 3}},
        {{3001, 999}, {0, 997, 3001, 2}},
        {{7, 5}, {3, 2, 1, 1}},
        {{1, 1}, {0, 0, 1, 1}},
        {{1, 9}, {0, 8, 1, 1}},
        {{9, 1}, {4, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2, damage %3,%4 %5x%6")
                         .arg(c.src.width())
                         .arg(c.src.height())
                         .arg(c.damage.x())
                         .arg(c.damage.y())
                         .arg(c.damage.width())
                         .arg(c.damage.height())
                         .toStdString());
        const int w = c.src.width(), h = c.src.height(), stride = w * 4;
        const QSize out = ScreenScale::frameSize(c.src);
        std::vector<uchar> screen = noise(w, h, 1);
        ScreenImage img;
        img.bits = screen.data();
        img.size = c.src;
        img.stride = stride;
        img.damage = {QRect(QPoint(0, 0), c.src)};
        ScreenScale::FrameCoder kept;
        ASSERT_FALSE(kept.code(img, out, true).isEmpty());

        const std::vector<uchar> fresh = noise(c.damage.width(), c.damage.height(), 2);
        for (int y = 0; y < c.damage.height(); ++y)
            std::memcpy(&screen[size_t(c.damage.y() + y) * stride + c.damage.x() * 4],
                        &fresh[size_t(y) * c.damage.width() * 4], size_t(c.damage.width()) * 4);
        img.damage = {c.damage};
        const QByteArray patched = kept.code(img, out, false);
        const auto [from, to] = ScreenScale::rowsReading(h, out.height(), c.damage.top(), c.damage.bottom() + 1);
        const int rows = ScreenScale::BandJpeg::bandRows;
        EXPECT_GE(kept.bandsCoded(), 1);
        EXPECT_LE(kept.bandsCoded(), (to - 1) / rows - from / rows + 1);

        ScreenScale::FrameCoder whole;
        EXPECT_EQ(patched, whole.code(img, out, true));
        ScreenScale::FrameCoder plain;
        std::vector<uchar> scaled(size_t(out.width()) * out.height() * 4);
        ScreenScale::bilinear(screen.data(), w, h, stride, scaled.data(), out.width(), out.height());
        const uchar* all = plain.scaleAll(img, out);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(std::memcmp(all, scaled.data(), scaled.size()), 0);
    }
}

TEST(ScreenScale, BandsThatScaleToThePixelsTheyHadAreNotCodedAgain) {
    // Damage over the whole screen, as a window repainted in full shows.
    const QSize src(1920, 1080), out = ScreenScale::frameSize(src);
    std::vector<uchar> screen = noise(src.width(), src.height(), 3);
    ScreenImage img;
    img.bits = screen.data();
    img.size = src;
    img.stride = src.width() * 4;
    img.damage = {QRect(QPoint(0, 0), src)};
    ScreenScale::FrameCoder coder;
    const QByteArray first = coder.code(img, out, true);
    EXPECT_EQ(coder.bandsCoded(), (out.height() + 15) / 16);
    struct Case {
        const char* what;
        QPoint changed;  // a 3x3 block there changed; (-1, -1): nothing
        int coded;
    } cases[] = {{"nothing changed", {-1, -1}, 0},
                 {"a few pixels", {960, 533}, 1},
                 {"the same again", {-1, -1}, 0},
                 {"all damage unknown", {-1, -1}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.changed.x() >= 0)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 3; ++x)
                    screen[(size_t(c.changed.y() + y) * src.width() + c.changed.x() + x) * 4] ^= 0xFF;
        const QByteArray frame = coder.code(img, out, std::string_view(c.what) == "all damage unknown");
        ASSERT_FALSE(frame.isEmpty());
        EXPECT_EQ(coder.bandsCoded(), c.coded);
        EXPECT_EQ(frame == first, c.changed.x() < 0 && std::string_view(c.what) == "nothing changed");
    }
}

TEST(ScreenScale, TheWiderLoopsScaleExactlyAsTheNarrowOnes) {
    // Sizes that leave every loop a remainder to finish.
    const QSize cases[][2] = {{{1920, 1080}, {1800, 1012}},
                              {{1001, 703}, {1800, 1264}},
                              {{37, 9}, {30, 7}},
                              {{5, 3}, {10, 6}},
                              {{2, 2}, {3, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 -> %3x%4")
                         .arg(c[0].width())
                         .arg(c[0].height())
                         .arg(c[1].width())
                         .arg(c[1].height())
                         .toStdString());
        const std::vector<uchar> src = noise(c[0].width(), c[0].height(), 5);
        const size_t bytes = size_t(c[1].width()) * c[1].height() * 4;
        std::vector<uchar> wide(bytes), narrow(bytes);
        ScreenScale::Scaler(c[0], c[1]).rows(src.data(), c[0].width() * 4, 0, c[1].height(), wide.data());
        ScreenScale::Scaler(c[0], c[1], false).rows(src.data(), c[0].width() * 4, 0, c[1].height(), narrow.data());
        EXPECT_EQ(std::memcmp(wide.data(), narrow.data(), bytes), 0);
    }
}

TEST(ScreenScale, BilinearFollowsSmoothRampsInEveryChannel) {
    // Each channel a different ramp, so a weight or channel mixed up anywhere
    // (also in the wide paths) shows against the exact blend.
    struct Case {
        int srcW, srcH, dstW, dstH;
    } cases[] = {{256, 64, 240, 60}, {100, 80, 200, 160}, {255, 33, 153, 19}, {9, 9, 18, 18}, {64, 2, 7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 -> %3x%4").arg(c.srcW).arg(c.srcH).arg(c.dstW).arg(c.dstH).toStdString());
        auto channel = [&](int ch, double x, double y) {
            switch (ch) {
            case 0: return 255.0 * x / std::max(c.srcW - 1, 1);                    // blue: left to right
            case 1: return 255.0 * y / std::max(c.srcH - 1, 1);                    // green: top to bottom
            default: return 255.0 * (1 - x / std::max(c.srcW - 1, 1)) * 0.5 + 60;  // red: right to left
            }
        };
        std::vector<uchar> src(size_t(c.srcW) * c.srcH * 4);
        for (int y = 0; y < c.srcH; ++y)
            for (int x = 0; x < c.srcW; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    src[(size_t(y) * c.srcW + x) * 4 + ch] = uchar(std::lround(channel(ch, x, y)));
        std::vector<uchar> dst(size_t(c.dstW) * c.dstH * 4);
        ScreenScale::bilinear(src.data(), c.srcW, c.srcH, c.srcW * 4, dst.data(), c.dstW, c.dstH);
        int worst = 0;
        for (int y = 0; y < c.dstH; ++y)
            for (int x = 0; x < c.dstW; ++x) {
                const double sx = std::clamp((x + 0.5) * c.srcW / c.dstW - 0.5, 0.0, double(c.srcW - 1));
                const double sy = std::clamp((y + 0.5) * c.srcH / c.dstH - 0.5, 0.0, double(c.srcH - 1));
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(int(dst[(size_t(y) * c.dstW + x) * 4 + ch]) -
                                                     int(std::lround(channel(ch, sx, sy)))));
                EXPECT_EQ(dst[(size_t(y) * c.dstW + x) * 4 + 3], 255);
            }
        EXPECT_LE(worst, 3);
    }
}

TEST(ScreenScale, FramesThatReencodeOnlyChangedBandsShowWhatAWholeEncodingShows) {
    // Smooth content (as JPEG keeps it) with sharp steps between bands.
    auto paint = [](std::vector<uchar>& px, int w, int top, int bottom, quint32 seed) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    px[(size_t(y) * w + x) * 4 + c] =
                        uchar(c == 3 ? 255 : (x * (c + 1) + y * 3 + seed * 71) % 256 / 2 + 60);
    };
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> changes;  // rows repainted before each frame after the first
    } cases[] = {
        {1800, 1012, {{0, 1}, {1011, 1012}, {500, 540}}},
        {1800, 1012, {{15, 17}, {0, 1012}, {996, 1000}}},
        {98, 34, {{33, 34}, {0, 16}, {16, 32}}},
        {40, 16, {{3, 9}}},
        {2, 2, {{1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.w).arg(c.h).toStdString());
        std::vector<uchar> px(size_t(c.w) * c.h * 4);
        paint(px, c.w, 0, c.h, 1);
        ScreenScale::BandJpeg bands;
        ASSERT_FALSE(bands.encode(px.data(), c.w, c.h, c.w * 4, {}, true).isEmpty());
        quint32 seed = 2;
        for (const auto& change : c.changes) {
            SCOPED_TRACE(QStringLiteral("rows %1-%2").arg(change.first).arg(change.second).toStdString());
            paint(px, c.w, change.first, change.second, seed++);
            const QImage spliced =
                QImage::fromData(bands.encode(px.data(), c.w, c.h, c.w * 4, {change}, false), "JPEG");
            const QImage whole = QImage::fromData(ScreenScale::encodeJpeg(px.data(), c.w, c.h, c.w * 4), "JPEG");
            ASSERT_EQ(spliced.size(), QSize(c.w, c.h));
            ASSERT_EQ(whole.size(), QSize(c.w, c.h));
            int worst = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const QRgb a = spliced.pixel(x, y), b = whole.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            EXPECT_LE(worst, 2);
        }
    }
}

TEST(ScreenScale, OnlyTheRowsThatReadTheDamageAreRescaled) {
    // 1920 -> 1800 rows: a one-row change touches at most a few output rows,
    // and none outside the neighbourhood.
    const auto [from, to] = ScreenScale::rowsReading(1080, 1012, 500, 501);
    EXPECT_GE(from, 466);
    EXPECT_LE(to, 472);
    EXPECT_LT(from, to);
    EXPECT_EQ(ScreenScale::rowsReading(1080, 1012, 2000, 2001), std::make_pair(0, 0));
}

TEST(ScreenScale, FrameSizeKeepsTheLongerSideAt1800AndTheScaleAtTwo) {
    struct Case {
        QSize in, out;
    } cases[] = {{{1920, 1080}, {1800, 1012}},
                 {{800, 600}, {1600, 1200}},
                 {{1, 1}, {2, 2}},
                 {{3840, 2160}, {1800, 1012}},
                 {{1080, 1920}, {1012, 1800}}};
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
    o.makeScreen = ScreenBackend::x11(x.name()).makeScreen;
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
    o.makeScreen = ScreenBackend::x11(x.name()).makeScreen;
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
    o.makeScreen = ScreenBackend::x11(x.name()).makeScreen;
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
    o.makeScreen = ScreenBackend::x11(x.name()).makeScreen;
    o.locked = [] { return true; };
    o.lockIntervalMs = 50;
    CaptureSource source(o);
    sink.start(source);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == n; }, 15000)) << n;
        sink.open = true;
    }
}

TEST_F(ScreenCaptureTest, AScreenThatNeverStopsChangingKeepsSendingFrames) {
    // Damage that arrives while a grab clears the last keeps the next
    // frame coming: the server sends no second notice while damage stays.
    std::atomic<bool> drawing = true;
    std::thread drawer([&, name = x.name()] {
        // A steady stream of drawing, as a terminal printing a long listing makes.
        XClient painter(name);
        GC gc = XCreateGC(painter.dpy(), painter.window(), 0, nullptr);
        for (unsigned long i = 0; drawing; ++i) {
            XSetForeground(painter.dpy(), gc, 0x010101u * (i & 0xff));
            XFillRectangle(painter.dpy(), painter.window(), gc, 100 + int(i % 800), 100, 100, 500);
            if (i % 64 == 0) XSync(painter.dpy(), False);
        }
        XFreeGC(painter.dpy(), gc);
    });
    Sink sink;
    CaptureSource::Options o;
    o.makeScreen = ScreenBackend::x11(x.name()).makeScreen;
    o.frameIntervalMs = 20;
    CaptureSource source(o);
    sink.start(source);
    bool kept = true;
    for (size_t n = 1; n <= 10 && kept; ++n) {
        kept = waitUntil([&] { return sink.frameCount() >= n; }, 10000);
        sink.open = true;
        source.gateOpened();
    }
    drawing = false;
    drawer.join();
    EXPECT_TRUE(kept) << "frames stopped after " << sink.frameCount();
}

TEST_F(ScreenCaptureTest, AGrabOfTheDamagedRowsEqualsAFreshGrabOfTheWholeScreen) {
    // A picture with structure in every direction, so a row or column off shows.
    for (int i = 0; i < 40; ++i) fill(*client, 0x010203u * (i * 6) + 0x400000u * (i & 3), i * 47, i * 26, 90, 70);
    X11ScreenSource kept(x.name());
    ASSERT_FALSE(kept.open().has_value());
    ASSERT_TRUE(kept.grab().has_value());
    struct Case {
        const char* what;
        std::vector<QRect> rects;
        bool partial;
    } cases[] = {
        {"top-left pixel", {{0, 0, 1, 1}}, true},
        {"bottom-right pixel", {{1919, 1079, 1, 1}}, true},
        {"odd block", {{301, 457, 77, 13}}, true},
        {"left column", {{0, 100, 3, 333}}, true},
        {"last rows", {{0, 1077, 1920, 3}}, true},
        {"two apart", {{10, 20, 5, 5}, {1500, 900, 33, 41}}, true},
        {"two overlapping rows", {{10, 600, 50, 50}, {900, 620, 50, 50}}, true},
        {"most of the screen", {{0, 0, 1920, 700}}, false},
    };
    quint32 colour = 0x123456;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QRect& r : c.rects) fill(*client, colour += 0x0b1d2f, r.x(), r.y(), r.width(), r.height());
        ASSERT_TRUE(waitUntil([&] { return kept.changed(); }, 5000));
        const std::optional<ScreenImage> img = kept.grab();
        ASSERT_TRUE(img.has_value());
        const QRect whole(0, 0, 1920, 1080);
        EXPECT_EQ(img->damage != QList<QRect>{whole}, c.partial);
        for (const QRect& r : c.rects) {
            bool covered = false;
            for (const QRect& d : img->damage) covered |= d.contains(r);
            EXPECT_TRUE(covered) << r.x() << "," << r.y();
        }

        X11ScreenSource fresh(x.name());
        ASSERT_FALSE(fresh.open().has_value());
        const std::optional<ScreenImage> ref = fresh.grab();
        ASSERT_TRUE(ref.has_value());
        ASSERT_EQ(ref->size, img->size);
        int rowsDiffer = 0;
        for (int y = 0; y < ref->size.height(); ++y)
            rowsDiffer += std::memcmp(img->bits + size_t(y) * img->stride, ref->bits + size_t(y) * ref->stride,
                                      size_t(ref->size.width()) * 4) != 0;
        EXPECT_EQ(rowsDiffer, 0);
    }
}

// Frame timing with a screen whose changes the test makes: a long tick, so
// only the change notices and the gate's opening can start a frame.
class FrameTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        CaptureSource::Options o;
        o.makeScreen = [this]() -> std::unique_ptr<ScreenSource> {
            auto s = std::make_unique<NoticedScreen>();
            screen = s.get();
            return s;
        };
        o.frameIntervalMs = interval;
        o.tickMs = 600000;
        source = std::make_unique<CaptureSource>(o);
        sink.start(*source);
        ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 1; }, 10000)) << "the first frame comes at once";
    }
    void TearDown() override { source.reset(); }
    static constexpr int interval = 150;
    Sink sink;
    std::atomic<NoticedScreen*> screen = nullptr;
    std::unique_ptr<CaptureSource> source;
};

TEST_F(FrameTimingTest, AChangeAfterTheIntervalStartsAFrameAtOnce) {
    const qint64 first = sink.frame(0).grabbedNs;
    waitUntil([&] { return steadyNs() - first > qint64(interval) * 2 * 1000000; }, 10000);
    sink.open = true;
    screen.load()->change();
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 2; }, 10000)) << "no tick comes for ten minutes";
}

TEST_F(FrameTimingTest, AChangeWithinTheIntervalWaitsForItsEndAndFramesNeverComeSooner) {
    sink.open = true;
    for (size_t n = 2; n <= 5; ++n) {
        // Changes keep coming, the gate opens after each frame: the interval alone paces them.
        for (int i = 0; i < 10 && sink.frameCount() < n; ++i) {
            screen.load()->change();
            QThread::msleep(5);
        }
        ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == n; }, 10000)) << n;
        sink.open = true;
        source->gateOpened();
    }
    for (size_t i = 1; i < sink.frameCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sink.frame(i).grabbedNs - sink.frame(i - 1).grabbedNs, qint64(interval) * 1000000);
    }
}

TEST_F(FrameTimingTest, AChangeThatFoundTheGateShutGoesOutWhenItOpens) {
    const qint64 first = sink.frame(0).grabbedNs;
    waitUntil([&] { return steadyNs() - first > qint64(interval) * 2 * 1000000; }, 10000);
    const int asked = sink.asked;
    screen.load()->change();
    ASSERT_TRUE(waitUntil([&] { return sink.asked > asked; }, 10000));
    EXPECT_EQ(sink.frameCount(), 1u) << "the gate was shut";
    sink.open = true;
    source->gateOpened();
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 2; }, 10000)) << "no tick comes for ten minutes";
}

TEST(FrameTimingLocked, ALockedScreenKeepsTheLockRateWhateverTheDamage) {
    std::atomic<NoticedScreen*> screen = nullptr;
    CaptureSource::Options o;
    o.makeScreen = [&]() -> std::unique_ptr<ScreenSource> {
        auto s = std::make_unique<NoticedScreen>();
        screen = s.get();
        return s;
    };
    o.locked = [] { return true; };
    o.lockIntervalMs = 300;
    o.frameIntervalMs = 10;
    o.tickMs = 20;
    CaptureSource source(o);
    Sink sink;
    sink.start(source);
    ASSERT_TRUE(waitUntil([&] { return sink.frameCount() == 1; }, 10000));
    for (size_t n = 2; n <= 4; ++n) {
        for (int i = 0; i < 400 && sink.frameCount() < n; ++i) {
            sink.open = true;
            source.gateOpened();
            screen.load()->change();
            QThread::msleep(2);
        }
        ASSERT_EQ(sink.frameCount(), n);
    }
    for (size_t i = 1; i < sink.frameCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(sink.frame(i).grabbedNs - sink.frame(i - 1).grabbedNs, qint64(250) * 1000000);
    }
}

// A capture that cannot read a screen says why once and ends, rather than
// trying again: the X server's screen in a Wayland session, and no screen at all.
TEST(ScreenCaptureProblems, ACaptureWithNoScreenToReadSaysWhyAndEnds) {
    const struct {
        const char* what;
        std::function<std::unique_ptr<ScreenSource>()> makeScreen;
        QString problem;  // empty: any that says the screen cannot be captured
    } rows[] = {
        {"the X server's screen under Wayland", ScreenBackend::x11().makeScreen, {}},
        {"no screen handed in", nullptr, CaptureSource::noScreenProblem()},
    };
    struct WaylandSession {
        WaylandSession() { qputenv("XDG_SESSION_TYPE", "wayland"); }
        ~WaylandSession() { qunsetenv("XDG_SESSION_TYPE"); }
    } wayland;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Sink sink;
        CaptureSource::Options o;
        o.makeScreen = row.makeScreen;
        o.retryMs = 50;
        CaptureSource source(o);
        sink.start(source);
        ASSERT_TRUE(waitUntil(
            [&] {
                QMutexLocker g(&sink.lock);
                return source.ended() && !sink.problems.empty();
            },
            15000));
        // Time for a retry that should not come.
        waitUntil([] { return false; }, 300);
        QMutexLocker g(&sink.lock);
        ASSERT_EQ(sink.problems.size(), 1u);
        EXPECT_TRUE(sink.problems.front().startsWith("Could not capture the screen: "))
            << sink.problems.front().toStdString();
        if (!row.problem.isEmpty()) { EXPECT_EQ(sink.problems.front(), row.problem); }
        EXPECT_TRUE(sink.frames.empty());
    }
}
