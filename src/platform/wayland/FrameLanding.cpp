#include "platform/wayland/FrameLanding.h"

#include <algorithm>
#include <cstring>

namespace {

bool headerCorrupted(const spa_buffer* buffer) {
    const auto* h = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    return h && (h->flags & SPA_META_HEADER_FLAG_CORRUPTED);
}

// No picture to read. KWin sends pointer news in a buffer whose chunk is
// flagged corrupted ("do not look at the contents"): its cursor still holds.
bool noPicture(const spa_data& d) {
    return !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
}

std::optional<spa_meta_cursor> cursorOf(const spa_buffer* buffer) {
    const auto* c = static_cast<const spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!c) return std::nullopt;
    spa_meta_cursor copy = *c;
    copy.bitmap_offset = 0;  // the bitmap stays behind
    return copy;
}

std::optional<std::vector<spa_meta_region>> damageOf(const spa_buffer* buffer) {
    const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
    if (!meta || !meta->data) return std::nullopt;
    std::vector<spa_meta_region> out;
    const spa_meta_region* r = nullptr;
    spa_meta_for_each(r, meta) {
        if (!spa_meta_region_is_valid(r)) break;
        out.push_back(*r);
    }
    // A damage list without a region says nothing: the reader compares.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

void FrameLanding::reserve(QSize size) {
    const size_t bytes = size_t(std::max(size.width(), 0)) * 4 * size_t(std::max(size.height(), 0));
    std::lock_guard g(m_lock);
    for (Slot& s : m_slots)
        if (s.pixels.size() < bytes && !s.writing) s.pixels.resize(bytes);
}

FrameLanding::Taken FrameLanding::take(const spa_buffer* buffer, QSize size) {
    if (!buffer || buffer->n_datas < 1 || !buffer->datas || size.isEmpty() || headerCorrupted(buffer))
        return Taken::nothing;
    const spa_data& d = buffer->datas[0];
    const std::optional<spa_meta_cursor> cursor = cursorOf(buffer);
    if (noPicture(d)) {
        if (!cursor) return Taken::nothing;
        std::lock_guard g(m_lock);
        Slot& s = m_slots[size_t(m_write)];
        // Pointer news beside a picture not read yet: the picture stays.
        if (!s.ready) {
            s.size = 0;
            s.damage.reset();
        }
        s.cursor = cursor;
        s.ready = true;
        return Taken::cursor;
    }
    if (!d.data || d.maxsize == 0) return Taken::nothing;
    const int64_t row = int64_t(size.width()) * 4;
    const int64_t stride = d.chunk->stride > 0 ? d.chunk->stride : row;
    const int64_t offset = d.chunk->offset % d.maxsize;
    const int64_t bytes = stride * (size.height() - 1) + row;
    if (stride < row || offset + bytes > int64_t(d.maxsize)) return Taken::nothing;

    Slot* s = nullptr;
    std::optional<std::vector<spa_meta_region>> carried;
    bool carry = false;
    {
        std::lock_guard g(m_lock);
        s = &m_slots[size_t(m_write)];
        // A picture nobody read: what it changed still has to reach the reader.
        carry = s->ready && s->size > 0;
        if (carry) carried = std::move(s->damage);
        s->ready = false;
        s->writing = true;
    }
    if (s->pixels.size() < size_t(bytes)) s->pixels.resize(size_t(bytes));
    std::memcpy(s->pixels.data(), static_cast<const uint8_t*>(d.data) + offset, size_t(bytes));
    std::optional<std::vector<spa_meta_region>> damage = damageOf(buffer);
    // Regions only while every buffer since the last read named its own.
    if (carry && damage) {
        if (carried)
            damage->insert(damage->begin(), carried->begin(), carried->end());
        else
            damage.reset();
    }
    std::lock_guard g(m_lock);
    s->size = uint32_t(bytes);
    s->stride = int32_t(stride);
    s->damage = std::move(damage);
    if (cursor) s->cursor = cursor;
    s->writing = false;
    s->ready = true;
    return Taken::picture;
}

bool FrameLanding::read(const std::function<void(const spa_buffer*)>& read) {
    Slot* s = nullptr;
    {
        std::lock_guard g(m_lock);
        Slot& w = m_slots[size_t(m_write)];
        if (!w.ready || w.writing) return false;
        w.ready = false;
        s = &w;
        // take() goes on in the other slot while this one is read.
        m_write = 1 - m_write;
    }
    spa_chunk chunk{};
    chunk.size = s->size;
    chunk.stride = s->stride;
    spa_data data{};
    data.type = SPA_DATA_MemPtr;
    data.maxsize = uint32_t(s->pixels.size());
    data.data = s->pixels.data();
    data.chunk = &chunk;
    std::array<spa_meta, 2> metas{};
    uint32_t n = 0;
    if (s->damage)
        metas[n++] = {SPA_META_VideoDamage, uint32_t(s->damage->size() * sizeof(spa_meta_region)), s->damage->data()};
    if (s->cursor) metas[n++] = {SPA_META_Cursor, uint32_t(sizeof(spa_meta_cursor)), &*s->cursor};
    spa_buffer view{};
    view.n_metas = n;
    view.metas = metas.data();
    view.n_datas = 1;
    view.datas = &data;
    read(&view);
    std::lock_guard g(m_lock);
    // The pointer was told; a later picture in this slot brings its own.
    s->cursor.reset();
    return true;
}
