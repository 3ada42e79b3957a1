#include "platform/wayland/FrameLanding.h"
#include "platform/wayland/VideoFrame.h"

#include <array>
#include <optional>
#include <cstring>
#include <QRegion>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

namespace {

// A PipeWire buffer built in memory, as a source hands it over: one plane of
// pixels in the source's byte order, and the metadata a test asks for.
class FakeBuffer {
public:
    FakeBuffer(QSize size, int stride, uint32_t offset = 0)
        : m_size(size), m_stride(stride), m_offset(offset), m_memory(offset + size_t(stride) * size.height(), 0xEE) {
        m_chunk.offset = offset;
        m_chunk.size = uint32_t(size_t(stride) * size.height());
        m_chunk.stride = stride;
        m_data.type = SPA_DATA_MemPtr;
        m_data.maxsize = uint32_t(m_memory.size());
        m_data.data = m_memory.data();
        m_data.chunk = &m_chunk;
    }

    // Four bytes per pixel, in memory order.
    void fill(const QRect& r, std::array<uchar, 4> bytes) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                std::memcpy(&m_memory[m_offset + size_t(y) * m_stride + size_t(x) * 4], bytes.data(), 4);
    }
    void fill(std::array<uchar, 4> bytes) { fill(QRect(QPoint(0, 0), m_size), bytes); }
    // Up to 4 regions; a region of zero size ends the list, as a source writes it.
    void setDamage(const QList<QRect>& rects) {
        m_hasDamage = true;
        m_regions = {};
        for (int i = 0; i < rects.size() && i < 4; ++i)
            m_regions[size_t(i)].region = {{rects[i].x(), rects[i].y()},
                                           {uint32_t(rects[i].width()), uint32_t(rects[i].height())}};
    }
    void setCursor(uint32_t id, QPoint p) {
        m_hasCursor = true;
        m_cursor.id = id;
        m_cursor.position = {p.x(), p.y()};
    }
    void setHeaderFlags(uint32_t flags) {
        m_hasHeader = true;
        m_header.flags = flags;
    }
    spa_chunk& chunk() { return m_chunk; }
    spa_data& data() { return m_data; }

    const spa_buffer* get() {
        m_metas.clear();
        if (m_hasHeader) m_metas.push_back({SPA_META_Header, sizeof(m_header), &m_header});
        if (m_hasDamage) m_metas.push_back({SPA_META_VideoDamage, sizeof(m_regions), m_regions.data()});
        if (m_hasCursor) m_metas.push_back({SPA_META_Cursor, sizeof(m_cursor), &m_cursor});
        m_buffer.n_metas = uint32_t(m_metas.size());
        m_buffer.metas = m_metas.data();
        m_buffer.n_datas = 1;
        m_buffer.datas = &m_data;
        return &m_buffer;
    }

private:
    QSize m_size;
    int m_stride;
    uint32_t m_offset;
    std::vector<uchar> m_memory;
    spa_chunk m_chunk{};
    spa_data m_data{};
    spa_meta_header m_header{};
    std::array<spa_meta_region, 4> m_regions{};
    spa_meta_cursor m_cursor{};
    bool m_hasHeader = false, m_hasDamage = false, m_hasCursor = false;
    std::vector<spa_meta> m_metas;
    spa_buffer m_buffer{};
};

const QSize kSize(8, 6);
constexpr int kStride = 8 * 4 + 12;  // rows padded, as sources align them

// The pixels of `image` that hold `value`, each as a 1x1 rectangle.
QList<QRect> pixelsOf(const QImage& image, QRgb value) {
    QList<QRect> rows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == value) rows << QRect(x, y, 1, 1);
    return rows;
}

QRect boundingBox(const QList<QRect>& pixels) {
    QRect r;
    for (const QRect& p : pixels) r |= p;
    return r;
}

}  // namespace

TEST(VideoFrame, EveryFormatEndsAsOpaqueBgrx) {
    struct Row {
        const char* name;
        PixelFormat format;
        std::array<uchar, 4> bytes;
    };
    // Red 0x30, green 0x20, blue 0x10 in each layout; the fourth byte is
    // padding or alpha, never opaque here.
    const Row rows[] = {
        {"BGRx", PixelFormat::bgrx, {0x10, 0x20, 0x30, 0x00}},
        {"RGBx", PixelFormat::rgbx, {0x30, 0x20, 0x10, 0x00}},
        {"BGRA", PixelFormat::bgra, {0x10, 0x20, 0x30, 0x80}},
        {"RGBA", PixelFormat::rgba, {0x30, 0x20, 0x10, 0x7F}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeBuffer buffer(kSize, kStride, 64);
        buffer.fill(row.bytes);
        VideoFrame frame;
        ASSERT_EQ(VideoBuffer::readBuffer(buffer.get(), kSize, row.format, frame), VideoBuffer::Use::picture);
        ASSERT_EQ(frame.image.size(), kSize);
        EXPECT_EQ(frame.image.format(), QImage::Format_RGB32);
        EXPECT_EQ(frame.sourceFormat, row.format);
        EXPECT_EQ(frame.damage, QList<QRect>{QRect(QPoint(0, 0), kSize)});
        // Byte order in memory: B, G, R, then the spare byte 0xFF.
        for (int y = 0; y < kSize.height(); ++y) {
            const uchar* line = frame.image.constScanLine(y);
            for (int x = 0; x < kSize.width(); ++x)
                ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(line + x * 4), 4), QByteArray("\x10\x20\x30\xFF", 4))
                    << "pixel " << x << "," << y;
        }
    }
}

TEST(VideoFrame, DamageSaysWhatIsCopied) {
    struct Row {
        const char* name;
        bool damageMeta;
        QList<QRect> damage;   // what the source says
        QList<QRect> changed;  // what must change in the kept image (and be reported)
    };
    const QRect whole(QPoint(0, 0), kSize);
    const Row rows[] = {
        {"no damage metadata: all of it", false, {}, {whole}},
        {"one region", true, {QRect(2, 1, 3, 2)}, {QRect(2, 1, 3, 2)}},
        {"two regions", true, {QRect(0, 0, 2, 2), QRect(5, 4, 3, 2)}, {QRect(0, 0, 2, 2), QRect(5, 4, 3, 2)}},
        {"a region past the edge is clipped", true, {QRect(6, 4, 10, 10)}, {QRect(6, 4, 2, 2)}},
        {"an empty damage list counts as all of it", true, {}, {whole}},
        {"a region wholly outside counts as all of it", true, {QRect(20, 20, 4, 4)}, {whole}},
    };
    const QRgb before = 0xFF0000FF, after = 0xFF00FF00;  // blue, then green
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VideoFrame frame;
        FakeBuffer first(kSize, kStride);
        first.fill({0xFF, 0x00, 0x00, 0x00});  // blue in B, G, R, X
        ASSERT_EQ(VideoBuffer::readBuffer(first.get(), kSize, PixelFormat::bgrx, frame), VideoBuffer::Use::picture);
        const QImage kept = frame.image;  // a caller's copy must not change under it

        FakeBuffer second(kSize, kStride);
        second.fill({0x00, 0xFF, 0x00, 0x00});             // the whole buffer is green...
        if (row.damageMeta) second.setDamage(row.damage);  // ...but only this is said to have changed
        ASSERT_EQ(VideoBuffer::readBuffer(second.get(), kSize, PixelFormat::bgrx, frame), VideoBuffer::Use::picture);
        EXPECT_EQ(frame.damage, row.changed);
        QRegion changed;
        for (const QRect& r : row.changed) changed += r;
        for (int y = 0; y < kSize.height(); ++y)
            for (int x = 0; x < kSize.width(); ++x)
                ASSERT_EQ(frame.image.pixel(x, y), changed.contains(QPoint(x, y)) ? after : before)
                    << "pixel " << x << "," << y;
        EXPECT_EQ(pixelsOf(kept, before).size(), kSize.width() * kSize.height());
    }
}

// A source without damage metadata sends whole pictures: what differs from
// the kept picture is the damage, so an unchanged screen costs no encoding.
TEST(VideoFrame, WithoutDamageMetadataTheRowsThatDifferAreTheDamage) {
    const QSize size(8, 40);
    constexpr int stride = 8 * 4 + 4;
    const std::array<uchar, 4> blueBgrx{0xFF, 0x00, 0x00, 0x00}, blueRgbx{0x00, 0x00, 0xFF, 0x00},
        green{0x00, 0xFF, 0x00, 0x00};
    struct Row {
        const char* name;
        PixelFormat format;
        QList<QRect> painted;  // green over the blue picture
        QList<QRect> damage;
    };
    const Row rows[] = {
        {"the same picture again", PixelFormat::bgrx, {}, {}},
        {"the same picture in the other byte order", PixelFormat::rgbx, {}, {}},
        {"two rows", PixelFormat::bgrx, {QRect(2, 3, 4, 2)}, {QRect(0, 3, 8, 2)}},
        {"one pixel, other byte order", PixelFormat::rgbx, {QRect(7, 39, 1, 1)}, {QRect(0, 39, 8, 1)}},
        {"rows a band apart or less are one stretch",
         PixelFormat::bgrx,
         {QRect(0, 1, 1, 1), QRect(0, 17, 1, 1)},
         {QRect(0, 1, 8, 17)}},
        {"rows further apart are two",
         PixelFormat::bgrx,
         {QRect(0, 1, 1, 1), QRect(0, 30, 1, 1)},
         {QRect(0, 1, 8, 1), QRect(0, 30, 8, 1)}},
        {"all of it", PixelFormat::bgrx, {QRect(QPoint(0, 0), size)}, {QRect(QPoint(0, 0), size)}},
    };
    const QRgb blue = 0xFF0000FF, greenRgb = 0xFF00FF00;
    for (const Row& row : rows) {
        for (const bool readerHoldsIt : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (readerHoldsIt ? ", a reader holds the last picture" : ""));
            const std::array<uchar, 4> base = row.format == PixelFormat::rgbx ? blueRgbx : blueBgrx;
            VideoFrame frame;
            FakeBuffer first(size, stride);
            first.fill(base);
            ASSERT_EQ(VideoBuffer::readBuffer(first.get(), size, row.format, frame), VideoBuffer::Use::picture);
            QImage held;
            if (readerHoldsIt) held = frame.image;

            FakeBuffer next(size, stride);
            next.fill(base);
            for (const QRect& r : row.painted) next.fill(r, green);
            const VideoBuffer::Use use = VideoBuffer::readBuffer(next.get(), size, row.format, frame);
            EXPECT_EQ(use, row.damage.isEmpty() ? VideoBuffer::Use::cursorOnly : VideoBuffer::Use::picture);
            EXPECT_EQ(frame.damage, row.damage);
            QRegion painted;
            for (const QRect& r : row.painted) painted += r;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    ASSERT_EQ(frame.image.pixel(x, y), painted.contains(QPoint(x, y)) ? greenRgb : blue)
                        << "pixel " << x << "," << y;
            if (readerHoldsIt) {
                EXPECT_EQ(pixelsOf(held, blue).size(), size.width() * size.height()) << "the reader's picture changed";
            }
        }
    }
}

TEST(VideoFrame, ANewSizeReplacesTheWholeImage) {
    VideoFrame frame;
    FakeBuffer small(QSize(4, 4), 16);
    small.fill({1, 2, 3, 0});
    ASSERT_EQ(VideoBuffer::readBuffer(small.get(), QSize(4, 4), PixelFormat::bgrx, frame), VideoBuffer::Use::picture);
    FakeBuffer large(kSize, kStride);
    large.fill({9, 9, 9, 0});
    large.setDamage({QRect(0, 0, 1, 1)});
    ASSERT_EQ(VideoBuffer::readBuffer(large.get(), kSize, PixelFormat::bgrx, frame), VideoBuffer::Use::picture);
    EXPECT_EQ(frame.image.size(), kSize);
    EXPECT_EQ(frame.damage, QList<QRect>{QRect(QPoint(0, 0), kSize)});
    EXPECT_EQ(boundingBox(pixelsOf(frame.image, 0xFF090909)), QRect(QPoint(0, 0), kSize));
}

TEST(VideoFrame, BuffersWithoutAUsablePicture) {
    using Use = VideoBuffer::Use;
    struct Row {
        const char* name;
        std::function<void(FakeBuffer&)> change;
        Use use;
        std::optional<QPoint> cursor;
    };
    const Row rows[] = {
        {"pointer news only",
         [](FakeBuffer& b) {
             b.chunk().size = 0;
             b.setCursor(3, {5, 4});
         },
         Use::cursorOnly, QPoint(5, 4)},
        {"a cursor id of 0 carries no position",
         [](FakeBuffer& b) {
             b.chunk().size = 0;
             b.setCursor(0, {1, 1});
         },
         Use::cursorOnly, QPoint(7, 7)},
        {"pointer news with a picture",
         [](FakeBuffer& b) {
             b.setCursor(3, {2, 3});
         },
         Use::picture, QPoint(2, 3)},
        {"corrupted header", [](FakeBuffer& b) { b.setHeaderFlags(SPA_META_HEADER_FLAG_CORRUPTED); }, Use::unusable,
         QPoint(7, 7)},
        {"corrupted chunk", [](FakeBuffer& b) { b.chunk().flags = SPA_CHUNK_FLAG_CORRUPTED; }, Use::unusable,
         QPoint(7, 7)},
        {"rows run past the memory", [](FakeBuffer& b) { b.chunk().stride = kStride * 2; }, Use::unusable,
         QPoint(7, 7)},
        {"rows shorter than the picture", [](FakeBuffer& b) { b.chunk().stride = kSize.width() * 4 - 4; },
         Use::unusable, QPoint(7, 7)},
        {"offset past the memory's end", [](FakeBuffer& b) { b.chunk().offset = b.data().maxsize - 8; }, Use::unusable,
         QPoint(7, 7)},
        {"memory not mapped", [](FakeBuffer& b) { b.data().data = nullptr; }, Use::unusable, QPoint(7, 7)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VideoFrame frame;
        FakeBuffer first(kSize, kStride);
        first.fill({0x40, 0x40, 0x40, 0});
        first.setCursor(1, {7, 7});
        ASSERT_EQ(VideoBuffer::readBuffer(first.get(), kSize, PixelFormat::bgrx, frame), Use::picture);

        FakeBuffer next(kSize, kStride);
        next.fill({0x80, 0x80, 0x80, 0});
        row.change(next);
        EXPECT_EQ(VideoBuffer::readBuffer(next.get(), kSize, PixelFormat::bgrx, frame), row.use);
        EXPECT_EQ(frame.cursor, row.cursor);
        if (row.use != Use::picture) {
            EXPECT_TRUE(frame.damage.isEmpty());
            EXPECT_EQ(pixelsOf(frame.image, 0xFF404040).size(), kSize.width() * kSize.height()) << "image changed";
        }
    }
}

// Buffers copied in the graph cycle and read later: what a reader gets when
// several came before it looked, so that trusting damage misses nothing.
TEST(FrameLanding, TheNewestCopyCarriesWhatEveryUnreadBufferChanged) {
    const QSize size(32, 16);
    const QRect r1(0, 0, 4, 4), r2(10, 10, 4, 4);
    struct Take {
        uchar fill;                   // 0: pointer news only
        std::optional<QRect> damage;  // none: the buffer says nothing
        bool readAfter = false;       // the reader looks right after this one
    };
    struct Row {
        const char* name;
        std::vector<Take> takes;
        uchar pixel;                         // what the last read shows
        std::optional<QList<QRect>> damage;  // what it says changed; none: compare
        std::optional<QPoint> cursor;
    };
    const Row rows[] = {
        {"two pictures unread: both regions", {{0x11, r1}, {0x22, r2}}, 0x22, QList<QRect>{r1, r2}, {}},
        {"one without damage among them: compare", {{0x11, r1}, {0x22, {}}}, 0x22, std::nullopt, {}},
        {"pointer news after an unread picture keeps it", {{0x11, r1}, {0, {}}}, 0x11, QList<QRect>{r1}, QPoint(5, 6)},
        {"a region already read is not carried", {{0x11, r1, true}, {0x22, r2}}, 0x22, QList<QRect>{r2}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameLanding landing;
        landing.reserve(size);
        EXPECT_FALSE(landing.read([](const spa_buffer*) {})) << "nothing taken yet";
        for (const Take& t : row.takes) {
            FakeBuffer b(size, size.width() * 4);
            if (t.fill) {
                b.fill({t.fill, t.fill, t.fill, 0});
            } else {
                b.chunk().size = 0;
                b.setCursor(1, QPoint(5, 6));
            }
            if (t.damage) b.setDamage({*t.damage});
            EXPECT_NE(landing.take(b.get(), size), FrameLanding::Taken::nothing);
            if (t.readAfter) {
                EXPECT_TRUE(landing.read([](const spa_buffer*) {}));
            }
        }
        bool read = landing.read([&](const spa_buffer* view) {
            ASSERT_GT(view->datas[0].chunk->size, 0u);
            EXPECT_EQ(static_cast<const uchar*>(view->datas[0].data)[0], row.pixel);
            EXPECT_EQ(VideoBuffer::damage(view, size), row.damage);
            const auto* c = static_cast<const spa_meta_cursor*>(
                spa_buffer_find_meta_data(view, SPA_META_Cursor, sizeof(spa_meta_cursor)));
            EXPECT_EQ(c ? std::optional<QPoint>(QPoint(c->position.x, c->position.y)) : std::nullopt, row.cursor);
        });
        EXPECT_TRUE(read);
        EXPECT_FALSE(landing.read([](const spa_buffer*) {})) << "the same copy twice";
    }
}

// KWin sends the pointer's moves in buffers whose chunk is flagged corrupted
// ("do not look at the contents"): the cursor is taken, the picture never.
TEST(FrameLanding, PointerNewsInACorruptedChunkKeepsItsCursorButNoPicture) {
    const QSize size(32, 16);
    struct Row {
        const char* name;
        std::function<void(FakeBuffer&)> change;
        FrameLanding::Taken taken;
    };
    const Row rows[] = {
        {"empty chunk flagged corrupted, with a cursor",
         [](FakeBuffer& b) {
             b.chunk().size = 0;
             b.chunk().flags = SPA_CHUNK_FLAG_CORRUPTED;
             b.setCursor(1, {5, 6});
         },
         FrameLanding::Taken::cursor},
        {"a picture flagged corrupted, with a cursor",
         [](FakeBuffer& b) {
             b.chunk().flags = SPA_CHUNK_FLAG_CORRUPTED;
             b.setCursor(1, {5, 6});
         },
         FrameLanding::Taken::cursor},
        {"flagged corrupted, without a cursor", [](FakeBuffer& b) { b.chunk().flags = SPA_CHUNK_FLAG_CORRUPTED; },
         FrameLanding::Taken::nothing},
        {"a corrupted header, with a cursor",
         [](FakeBuffer& b) {
             b.setHeaderFlags(SPA_META_HEADER_FLAG_CORRUPTED);
             b.setCursor(1, {5, 6});
         },
         FrameLanding::Taken::nothing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameLanding landing;
        landing.reserve(size);
        FakeBuffer b(size, size.width() * 4);
        b.fill({0x33, 0x33, 0x33, 0});
        row.change(b);
        EXPECT_EQ(landing.take(b.get(), size), row.taken);
        const bool read = landing.read([&](const spa_buffer* view) {
            VideoFrame frame;
            EXPECT_EQ(VideoBuffer::readBuffer(view, size, PixelFormat::bgrx, frame), VideoBuffer::Use::cursorOnly);
            EXPECT_EQ(frame.cursor, std::optional<QPoint>(QPoint(5, 6)));
        });
        EXPECT_EQ(read, row.taken != FrameLanding::Taken::nothing);
    }
}
