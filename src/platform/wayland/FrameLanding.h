#pragma once
// Where a screen-cast stream's buffers are copied inside PipeWire's graph
// cycle, to be read afterwards on another thread.
//
// A source hands its buffers back only through the cycles it drives, one
// per cycle; a consumer that holds a buffer past its cycle, or makes the
// cycle late, strands it in the source's queue for good. After a few slow
// moments every buffer is stranded and the source stops sending (a source
// that waits for a free buffer before it starts the next cycle never
// recovers). So take() only copies the buffer's first plane and its
// metadata into one of two slots of its own and the buffer goes back at
// once; the slow work (conversion, comparing with the last picture) reads
// the newest copy later through read().
//
// A copy that nobody read before the next buffer came is replaced by it; the
// regions the replaced buffer said it changed are kept with the new one, so
// a reader that trusts damage metadata misses nothing.
//
// Threading: take() on one thread (PipeWire's data thread), read() on one
// other thread; each may run while the other does.

#include <QSize>
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

class FrameLanding {
public:
    enum class Taken {
        nothing,  // corrupted, or sizes that do not fit its memory
        picture,  // pixels (and perhaps the pointer)
        cursor,   // pointer news only
    };
    // Makes room for pictures of `size` ahead of the first cycle, outside
    // it: the memory is written once here, so no cycle waits for the kernel
    // to hand out pages. On the thread that reads.
    void reserve(QSize size);
    // Copies `buffer` of a stream negotiated at `size` (32-bit pixels). The
    // buffer's memory must be mapped.
    Taken take(const spa_buffer* buffer, QSize size);
    // Calls `read` with a buffer that views the newest copy not read yet
    // (pixels, damage and cursor metadata); false when there is none.
    bool read(const std::function<void(const spa_buffer*)>& read);

private:
    struct Slot {
        std::vector<uint8_t> pixels;
        uint32_t size = 0;  // bytes of picture in `pixels`; 0: pointer news only
        int32_t stride = 0;
        std::optional<std::vector<spa_meta_region>> damage;  // none: the buffer said nothing
        std::optional<spa_meta_cursor> cursor;
        bool ready = false;    // holds a copy not read yet
        bool writing = false;  // take() is copying into it
    };

    std::mutex m_lock;
    std::array<Slot, 2> m_slots;
    int m_write = 0;  // the slot take() fills; read() takes it and turns take() to the other
};
