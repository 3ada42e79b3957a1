#pragma once
// One picture of the desktop's screen-cast stream, in the shape the X11 grab
// gives the scaler and the JPEG encoder: 32-bit pixels in B, G, R, X byte
// order (QImage::Format_RGB32 on this little-endian machine), rows of
// image.bytesPerLine() bytes. Beside it, what changed since the previous
// picture and where the pointer is, so that a caller can skip unchanged
// frames the way XDamage lets the X11 path skip them.
//
// readBuffer is a pure function over a PipeWire buffer (no stream, no
// thread), so tests feed it buffers they build in memory.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

struct spa_buffer;

// The pixel layouts the stream negotiates, named by their byte order.
enum class PixelFormat { bgrx, rgbx, bgra, rgba };

struct VideoFrame {
    // Kept from frame to frame: a buffer whose damage names a few regions
    // updates only those. Always Format_RGB32 with the spare byte 0xFF.
    QImage image;
    PixelFormat sourceFormat = PixelFormat::bgrx;
    // The regions of `image` this buffer changed: the stream's damage
    // metadata, or, when it sends none, the rows that differ from the kept
    // picture; empty when only the pointer moved.
    QList<QRect> damage;
    // The pointer's hot spot in image coordinates, while the stream reports it.
    std::optional<QPoint> cursor;
    qint64 grabbedNs = 0;  // steady clock, when the buffer was read
};

namespace VideoBuffer {

enum class Use {
    picture,     // the image was updated (damage says where)
    cursorOnly,  // no new picture (none, or the same again); the pointer may have moved
    unusable,    // corrupted, or its sizes do not fit its memory: nothing taken
};

// Reads one buffer of a stream negotiated at `size` in `format` into
// `frame`, whose image is kept between calls. The buffer's memory must be
// mapped (spa_data::data). Only the first data plane is read.
Use readBuffer(const spa_buffer* buffer, QSize size, PixelFormat format, VideoFrame& frame);

// Regions of the damage metadata, clipped to `size`; none when the buffer
// carries no damage metadata or no valid region in it.
std::optional<QList<QRect>> damage(const spa_buffer* buffer, QSize size);

// Copies `rects` of the picture at `src` (rows of `stride` bytes) into
// `image`, converting to B, G, R, X with the spare byte set.
void copyRects(const uchar* src, int stride, PixelFormat format, const QList<QRect>& rects, QImage& image);

}  // namespace VideoBuffer
