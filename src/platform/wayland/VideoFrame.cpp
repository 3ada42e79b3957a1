#include "platform/wayland/VideoFrame.h"

#include <chrono>
#include <cstring>
#include <vector>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

namespace VideoBuffer {

namespace {

bool swapsRedBlue(PixelFormat f) { return f == PixelFormat::rgbx || f == PixelFormat::rgba; }

// One row: B, G, R, X out of either byte order, the spare byte opaque so the
// image is a valid RGB32 picture whatever the source left there.
void copyRow(const quint32* in, quint32* out, int n, bool swap) {
    if (swap) {
        for (int i = 0; i < n; ++i) {
            const quint32 v = in[i];
            out[i] = (v & 0x0000FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu) | 0xFF000000u;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = in[i] | 0xFF000000u;
    }
}

std::optional<QPoint> cursorOf(const spa_buffer* buffer) {
    const auto* c = static_cast<const spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!c || !spa_meta_cursor_is_valid(c)) return std::nullopt;
    return QPoint(c->position.x, c->position.y);
}

bool corrupted(const spa_buffer* buffer) {
    const auto* h = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    return h && (h->flags & SPA_META_HEADER_FLAG_CORRUPTED);
}

}  // namespace

std::optional<QList<QRect>> damage(const spa_buffer* buffer, QSize size) {
    const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
    if (!meta || !meta->data) return std::nullopt;
    const QRect whole(QPoint(0, 0), size);
    QList<QRect> out;
    const spa_meta_region* r = nullptr;
    spa_meta_for_each(r, meta) {
        if (!spa_meta_region_is_valid(r)) break;
        const QRect rect =
            QRect(r->region.position.x, r->region.position.y, int(r->region.size.width), int(r->region.size.height)) &
            whole;
        if (!rect.isEmpty()) out << rect;
    }
    // A damage list without a region would leave a changed picture unsent:
    // count the buffer as changed all over instead.
    if (out.isEmpty()) return std::nullopt;
    return out;
}

void copyRects(const uchar* src, int stride, PixelFormat format, const QList<QRect>& rects, QImage& image) {
    const bool swap = swapsRedBlue(format);
    for (const QRect& r : rects) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto* in = reinterpret_cast<const quint32*>(src + size_t(y) * size_t(stride)) + r.left();
            auto* out = reinterpret_cast<quint32*>(image.scanLine(y)) + r.left();
            copyRow(in, out, r.width(), swap);
        }
    }
}

// The whole buffer, for a source that says nothing about what changed: the
// rows that differ from the kept picture are the damage, in full-width
// stretches (rows a band apart or less are joined, as the encoder works in
// bands anyway). `fresh`: `image` is new and every row must be written;
// `previous` is then the picture to compare with.
QList<QRect> copyChangedRows(const uchar* src, int stride, PixelFormat format, const QImage& previous, QImage& image,
                             bool fresh) {
    const bool swap = swapsRedBlue(format);
    const int w = image.width();
    const size_t rowBytes = size_t(w) * 4;
    std::vector<quint32> scratch(fresh ? 0 : size_t(w));
    constexpr int joinGap = 16;
    QList<QRect> out;
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const quint32*>(src + size_t(y) * size_t(stride));
        bool differs;
        if (fresh) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            copyRow(in, row, w, swap);
            differs = std::memcmp(row, previous.constScanLine(y), rowBytes) != 0;
        } else {
            copyRow(in, scratch.data(), w, swap);
            differs = std::memcmp(scratch.data(), image.constScanLine(y), rowBytes) != 0;
            if (differs) std::memcpy(image.scanLine(y), scratch.data(), rowBytes);
        }
        if (!differs) continue;
        if (first >= 0 && y - last > joinGap) {
            out << QRect(0, first, w, last - first + 1);
            first = -1;
        }
        if (first < 0) first = y;
        last = y;
    }
    if (first >= 0) out << QRect(0, first, w, last - first + 1);
    return out;
}

Use readBuffer(const spa_buffer* buffer, QSize size, PixelFormat format, VideoFrame& frame) {
    if (!buffer || buffer->n_datas < 1 || !buffer->datas || size.isEmpty()) return Use::unusable;
    frame.grabbedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    frame.damage.clear();
    if (const auto c = cursorOf(buffer)) frame.cursor = c;
    const spa_data& d = buffer->datas[0];
    if (corrupted(buffer) || (d.chunk && (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))) return Use::unusable;
    // A buffer without picture data carries only pointer news.
    if (!d.chunk || d.chunk->size == 0) return Use::cursorOnly;
    if (!d.data || d.maxsize == 0) return Use::unusable;
    const qint64 row = qint64(size.width()) * 4;
    const qint64 stride = d.chunk->stride > 0 ? d.chunk->stride : row;
    const qint64 offset = d.chunk->offset % d.maxsize;
    // The rows must lie inside the mapped memory, whatever the chunk claims.
    if (stride < row || offset + stride * (size.height() - 1) + row > qint64(d.maxsize)) return Use::unusable;
    const auto* src = static_cast<const uchar*>(d.data) + offset;

    if (frame.image.size() != size || frame.image.format() != QImage::Format_RGB32 || frame.sourceFormat != format) {
        frame.image = QImage(size, QImage::Format_RGB32);
        if (frame.image.isNull()) return Use::unusable;
        frame.sourceFormat = format;
        const QList<QRect> whole{QRect(QPoint(0, 0), size)};
        copyRects(src, int(stride), format, whole, frame.image);
        frame.damage = whole;
        return Use::picture;
    }
    if (auto changed = damage(buffer, size)) {
        // All of it, while a reader holds the last picture: a new image, not
        // a copy of the old one that would be overwritten at once.
        if (!frame.image.isDetached() && changed->size() == 1 && changed->first() == QRect(QPoint(0, 0), size)) {
            frame.image = QImage(size, QImage::Format_RGB32);
            if (frame.image.isNull()) return Use::unusable;
        }
        copyRects(src, int(stride), format, *changed, frame.image);
        frame.damage = std::move(*changed);
        return Use::picture;
    }
    // No damage metadata. A reader may still hold the last picture (it
    // shares the image): the buffer then goes into a new image, compared
    // with the one the reader holds.
    const bool fresh = !frame.image.isDetached();
    const QImage previous = fresh ? frame.image : QImage();
    if (fresh) {
        frame.image = QImage(size, QImage::Format_RGB32);
        if (frame.image.isNull()) return Use::unusable;
    }
    frame.damage = copyChangedRows(src, int(stride), format, previous, frame.image, fresh);
    // The same picture again: nothing to send, though the pointer may have moved.
    return frame.damage.isEmpty() ? Use::cursorOnly : Use::picture;
}

}  // namespace VideoBuffer
