#include "PipeWireProducer.h"
#include "WaylandRig.h"

#include "platform/wayland/PipeWireStream.h"
#include "platform/wayland/PortalSession.h"

#include <QMutex>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using wayland_test::FakePortal;
using wayland_test::PipeWireProducer;
using wayland_test::PipeWireRig;

namespace {

// What the stream's callbacks delivered, read from the test's thread.
class Collected {
public:
    PipeWireStream::Callbacks callbacks() {
        return {
            [this](QSize size, PixelFormat format) {
                QMutexLocker lock(&m_mutex);
                m_size = size;
                m_format = format;
            },
            [this](const VideoFrame& frame) {
                QMutexLocker lock(&m_mutex);
                ++m_frames;
                m_cursor = frame.cursor;
                m_damage = frame.damage;
                if (frame.damage.isEmpty()) return;
                ++m_pictures;
                // A shallow copy: the stream writes its next picture into its own.
                m_images << frame.image;
                if (m_images.size() > 8) m_images.removeFirst();
            },
            [this](const QString& reason) {
                QMutexLocker lock(&m_mutex);
                m_ended << reason;
            },
        };
    }
    int pictures() const {
        QMutexLocker lock(&m_mutex);
        return m_pictures;
    }
    int frames() const {
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }
    QSize size() const {
        QMutexLocker lock(&m_mutex);
        return m_size;
    }
    PixelFormat format() const {
        QMutexLocker lock(&m_mutex);
        return m_format;
    }
    QList<QImage> images() const {
        QMutexLocker lock(&m_mutex);
        return m_images;
    }
    std::optional<QPoint> cursor() const {
        QMutexLocker lock(&m_mutex);
        return m_cursor;
    }
    QList<QRect> damage() const {
        QMutexLocker lock(&m_mutex);
        return m_damage;
    }
    QStringList ended() const {
        QMutexLocker lock(&m_mutex);
        return m_ended;
    }

private:
    mutable QMutex m_mutex;
    QSize m_size;
    PixelFormat m_format = PixelFormat::bgrx;
    int m_frames = 0;
    int m_pictures = 0;
    QList<QImage> m_images;
    std::optional<QPoint> m_cursor;
    QList<QRect> m_damage;
    QStringList m_ended;
};

// A connection to the test's PipeWire, as the portal would hand one over.
int connectTo(const QString& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    if (fd < 0 || size_t(path.size()) >= sizeof(addr.sun_path)) return -1;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Fd {
    explicit Fd(int v) : fd(v) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// The centre of the bright pixels (videotestsrc's ball).
QPointF brightCentre(const QImage& image) {
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) > 200) {
                sx += x;
                sy += y;
                ++n;
            }
    return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

}  // namespace

TEST(PipeWireStream, FramesArriveInTheSourcesSizeAndFormat) {
    struct Row {
        const char* format;
        PixelFormat expected;
    };
    const Row rows[] = {
        {"BGRx", PixelFormat::bgrx},
        {"RGBx", PixelFormat::rgbx},
        {"BGRA", PixelFormat::bgra},
        {"RGBA", PixelFormat::rgba},
    };
    PipeWireRig rig;
    if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
    const QSize size(1280, 720);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        QString error;
        const QString name = QStringLiteral("bars-%1").arg(row.format);
        const quint32 node = rig.addSource(name, row.format, size, "smpte", &error);
        ASSERT_NE(node, 0u) << error.toStdString();
        Fd fd(connectTo(rig.socketPath()));
        ASSERT_GE(fd.fd, 0);

        Collected got;
        PipeWireStream stream;
        ASSERT_TRUE(stream.start(fd.fd, node, got.callbacks(), &error)) << error.toStdString();
        ASSERT_TRUE(waitUntil([&] { return got.pictures() >= 2 || !got.ended().isEmpty(); }, 10000))
            << "no frames; wireplumber: " << rig.log("wireplumber").right(800).toStdString();
        ASSERT_TRUE(got.ended().isEmpty()) << got.ended().join("; ").toStdString();
        EXPECT_EQ(got.size(), size);
        EXPECT_EQ(got.format(), row.expected);
        const QImage image = got.images().last();
        ASSERT_EQ(image.size(), size);
        // The second of the seven bars is yellow: red and green, no blue.
        // Red and blue the wrong way round would make it cyan.
        const QRgb yellow = image.pixel(size.width() * 3 / 14, 40);
        EXPECT_GT(qRed(yellow), 150);
        EXPECT_GT(qGreen(yellow), 150);
        EXPECT_LT(qBlue(yellow), 60);
        const QRgb blue = image.pixel(size.width() * 13 / 14, 40);  // the last bar
        EXPECT_LT(qRed(blue), 60);
        EXPECT_GT(qBlue(blue), 150);
        stream.stop();
        rig.removeSource(name);
    }
}

TEST(PipeWireStream, AChangeInTheSourceArrivesInAFrame) {
    PipeWireRig rig;
    if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
    QString error;
    // A white ball moving over black: every frame differs from the last.
    const quint32 node = rig.addSource("ball", "BGRx", QSize(640, 360), "ball", &error, 30);
    ASSERT_NE(node, 0u) << error.toStdString();
    Fd fd(connectTo(rig.socketPath()));
    Collected got;
    PipeWireStream stream;
    ASSERT_TRUE(stream.start(fd.fd, node, got.callbacks(), &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return got.pictures() >= 4; }, 10000)) << "frames: " << got.pictures();
    const QList<QImage> images = got.images();
    const QPointF first = brightCentre(images.first()), last = brightCentre(images.last());
    ASSERT_NE(first, QPointF(-1, -1)) << "no ball in the first frame";
    EXPECT_NE(first, last) << "the ball did not move between frames";
    // Each kept frame is its own picture: the stream never wrote into a copy it handed out.
    EXPECT_NE(images.first(), images.last());
}

TEST(PipeWireStream, DamageAndPointerFromTheSourceAreRead) {
    PipeWireRig rig;
    if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
    const QSize size(320, 240);
    PipeWireProducer producer;
    ASSERT_TRUE(producer.start(rig.socketPath(), size));
    quint32 node = 0;
    ASSERT_TRUE(waitUntil([&] { return (node = producer.nodeId()) != 0; }, 5000));
    Fd fd(connectTo(rig.socketPath()));
    Collected got;
    PipeWireStream stream;
    QString error;
    ASSERT_TRUE(stream.start(fd.fd, node, got.callbacks(), &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return producer.streaming(); }, 10000)) << "the reader was not linked";

    const quint32 grey = 0xFF808080, red = 0xFFFF0000;
    // Until the link is ready on both sides a buffer may go nowhere: the
    // first picture is sent until one arrives.
    ASSERT_TRUE(waitUntil(
        [&] {
            producer.send({grey, {}, false, QPoint(1, 1), {}, 0});
            return waitUntil([&] { return got.pictures() > 0; }, 200);
        },
        5000));
    const int pictures = got.pictures();
    EXPECT_TRUE(producer.damageNegotiated()) << "the reader did not ask for damage metadata";
    EXPECT_TRUE(producer.cursorNegotiated()) << "the reader did not ask for cursor metadata";

    // The whole buffer is red, but only this region is said to have changed:
    // a reader that ignores damage would turn everything red.
    const QRect changed(10, 20, 30, 40);
    producer.send({red, {changed}, false, QPoint(30, 40), {}, 0});
    ASSERT_TRUE(waitUntil([&] { return got.pictures() == pictures + 1; }, 5000));
    EXPECT_EQ(got.damage(), QList<QRect>{changed});
    EXPECT_EQ(got.cursor(), QPoint(30, 40));
    const QImage image = got.images().last();
    EXPECT_EQ(image.pixel(changed.center()), red);
    EXPECT_EQ(image.pixel(changed.right() + 1, changed.top()), grey);
    EXPECT_EQ(image.pixel(200, 200), grey);

    // Pointer news without a picture.
    const int frames = got.frames();
    producer.send({0, {}, true, QPoint(100, 50), {}, 0});
    ASSERT_TRUE(waitUntil([&] { return got.frames() > frames; }, 5000));
    EXPECT_EQ(got.cursor(), QPoint(100, 50));
    EXPECT_TRUE(got.damage().isEmpty());
    EXPECT_EQ(got.pictures(), pictures + 1);
    stream.stop();
    producer.stop();
}

TEST(PipeWireStream, TheStreamEndsWhenThePortalClosesTheSession) {
    PipeWireRig rig;
    if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
    QString error;
    const quint32 node = rig.addSource("monitor", "BGRx", QSize(1280, 720), "smpte", &error);
    ASSERT_NE(node, 0u) << error.toStdString();
    FakePortal portal({{"pipewire_socket", rig.socketPath()},
                       {"streams", QJsonArray{QJsonObject{{"node", int(node)}, {"size", QJsonArray{1280, 720}}}}}});
    if (!portal.skipReason().isEmpty()) GTEST_SKIP() << portal.skipReason().toStdString();

    PortalSession session(portal.client());
    QSignalSpy closed(&session, &PortalSession::closed);
    const PortalSession::Result r = QCoro::waitFor(session.start({}));
    ASSERT_TRUE(r.started()) << r.problemText().toStdString();
    ASSERT_EQ(r.streams.size(), 1);

    Collected got;
    PipeWireStream stream;
    ASSERT_TRUE(stream.start(r.pipeWire.fileDescriptor(), r.streams[0].node, got.callbacks(), &error))
        << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return got.pictures() >= 1; }, 10000)) << "no frames through the portal's connection";
    EXPECT_EQ(got.size(), QSize(1280, 720));

    // The user stops sharing: the portal closes the session and the
    // compositor takes its stream away.
    EXPECT_EQ(portal.closeSessions(), 1u);
    rig.removeSource("monitor");
    EXPECT_TRUE(waitUntil([&] { return closed.count() == 1; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return !got.ended().isEmpty(); }, 5000)) << "the stream did not end";
    EXPECT_EQ(got.ended().size(), 1);

    stream.stop();
    EXPECT_FALSE(stream.running());
    const int frames = got.frames();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(got.frames(), frames) << "a callback after stop()";
}

TEST(PipeWireStream, AConnectionThatClosesEndsTheStream) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd ours(pair[0]);
    ::close(pair[1]);  // no daemon at the other end
    Collected got;
    PipeWireStream stream;
    QString error;
    if (stream.start(ours.fd, 42, got.callbacks(), &error)) {
        EXPECT_TRUE(waitUntil([&] { return !got.ended().isEmpty(); }, 5000));
    } else {
        EXPECT_FALSE(error.isEmpty());
    }
    stream.stop();
    EXPECT_FALSE(stream.running());
}
