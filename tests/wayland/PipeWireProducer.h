#pragma once
// A video source of the test's own on the test's PipeWire, sending what a
// compositor's screen cast sends: BGRx pictures in shared memory with damage
// metadata (the regions that changed) and cursor metadata (the pointer's
// position), or buffers with pointer news only. Each send() is one buffer,
// exactly as described, so a test can tell what the reader made of it.

#include <QList>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace wayland_test {

class PipeWireProducer {
public:
    struct Picture {
        quint32 bgrx = 0;          // every pixel of the buffer, as B, G, R, X bytes in a little-endian word
        QList<QRect> damage;       // what the buffer says changed; empty: all of it
        bool pictureless = false;  // a buffer without pixels (pointer news only)
        std::optional<QPoint> cursor;
        QRect square;  // drawn in `squareBgrx` over the fill
        quint32 squareBgrx = 0xFFFFFFFF;
    };
    // What the source offers the reader: how many buffers, which metadata.
    struct Offer {
        int buffers = 4, minBuffers = 2, maxBuffers = 8;
        bool header = true, damage = true, cursor = true, busy = false;
    };

    ~PipeWireProducer() { stop(); }

    // Connects to the daemon at `socketPath` and offers a source of `size`.
    bool start(const QString& socketPath, QSize size) { return start(socketPath, size, Offer()); }
    bool start(const QString& socketPath, QSize size, Offer offer) {
        pw_init(nullptr, nullptr);
        m_size = size;
        m_offer = offer;
        m_loop = pw_thread_loop_new("test-producer", nullptr);
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_loop || !m_context || pw_thread_loop_start(m_loop) < 0) return false;
        const int fd = connectTo(socketPath);
        if (fd < 0) return false;
        pw_thread_loop_lock(m_loop);
        m_core = pw_context_connect_fd(m_context, fd, nullptr, 0);
        if (m_core)
            m_stream = pw_stream_new(
                m_core, "test-producer",
                pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, "test-producer", nullptr));
        bool ok = m_stream != nullptr;
        if (ok) {
            static const pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.param_changed = &PipeWireProducer::onParamChanged;
                return e;
            }();
            pw_stream_add_listener(m_stream, &m_listener, &events, this);
            uint8_t buffer[1024];
            spa_pod_builder b{};
            spa_pod_builder_init(&b, buffer, sizeof(buffer));
            spa_rectangle rect{uint32_t(size.width()), uint32_t(size.height())};
            spa_fraction rate{0, 1}, maxRate{30, 1}, minRate{1, 1};
            const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
                SPA_POD_Rectangle(&rect), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
                SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)))};
            ok = pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                   pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1) >= 0;
        }
        pw_thread_loop_unlock(m_loop);
        return ok;
    }

    // The source's node id once PipeWire has made it; 0 before.
    quint32 nodeId() {
        if (!m_loop || !m_stream) return 0;
        pw_thread_loop_lock(m_loop);
        const uint32_t id = pw_stream_get_node_id(m_stream);
        pw_thread_loop_unlock(m_loop);
        return id == SPA_ID_INVALID ? 0 : id;
    }
    // Whether a reader is linked and the stream runs.
    bool streaming() {
        if (!m_loop || !m_stream) return false;
        pw_thread_loop_lock(m_loop);
        const bool on = pw_stream_get_state(m_stream, nullptr) == PW_STREAM_STATE_STREAMING;
        pw_thread_loop_unlock(m_loop);
        return on;
    }
    // The metadata the reader agreed to, as negotiated on the last buffer.
    bool damageNegotiated() const {
        QMutexLocker lock(&m_mutex);
        return m_sawDamageMeta;
    }
    bool cursorNegotiated() const {
        QMutexLocker lock(&m_mutex);
        return m_sawCursorMeta;
    }

    // Sends one buffer: filled and queued first, so the cycle it starts carries it.
    void send(const Picture& picture) {
        pw_thread_loop_lock(m_loop);
        if (pw_buffer* b = pw_stream_dequeue_buffer(m_stream)) {
            fill(b->buffer, picture);
            pw_stream_queue_buffer(m_stream, b);
        }
        pw_stream_trigger_process(m_stream);
        pw_thread_loop_unlock(m_loop);
    }

    // As a compositor does: a frame goes out only in a free buffer; with
    // none free (the reader has not given one back) it is skipped.
    bool sendIfFree(const Picture& picture) {
        pw_thread_loop_lock(m_loop);
        pw_buffer* b = pw_stream_dequeue_buffer(m_stream);
        if (b) {
            fill(b->buffer, picture);
            pw_stream_queue_buffer(m_stream, b);
            pw_stream_trigger_process(m_stream);
        }
        pw_thread_loop_unlock(m_loop);
        return b != nullptr;
    }

    void stop() {
        if (!m_loop) return;
        pw_thread_loop_lock(m_loop);
        if (m_stream) {
            spa_hook_remove(&m_listener);
            pw_stream_destroy(m_stream);
        }
        if (m_core) pw_core_disconnect(m_core);
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
        if (m_context) pw_context_destroy(m_context);
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
        m_stream = nullptr;
        m_core = nullptr;
        m_context = nullptr;
    }

private:
    static int connectTo(const QString& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = path.toLocal8Bit();
        std::memcpy(addr.sun_path, p.constData(), std::min(size_t(p.size()), sizeof(addr.sun_path) - 1));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return -1;
        return fd;
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireProducer*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        const int stride = self->m_size.width() * 4;
        uint8_t buffer[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer, sizeof(buffer));
        const uint32_t cursorSize = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4;
        const Offer& o = self->m_offer;
        const spa_pod* params[5];
        uint32_t n = 0;
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(o.buffers, o.minBuffers, o.maxBuffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * self->m_size.height()), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        if (o.header)
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        if (o.damage)
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
                SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 4, sizeof(spa_meta_region),
                                         sizeof(spa_meta_region) * 4)));
        if (o.cursor)
            params[n++] = static_cast<const spa_pod*>(
                spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                           SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(cursorSize)));
        if (o.busy)
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Busy),
                SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_busy))));
        pw_stream_update_params(self->m_stream, params, n);
    }

    void fill(spa_buffer* buf, const Picture& p) {
        spa_data& d = buf->datas[0];
        const int stride = m_size.width() * 4;
        if (d.data && !p.pictureless) {
            auto* px = static_cast<quint32*>(d.data);
            std::fill(px, px + size_t(stride / 4) * m_size.height(), p.bgrx);
            const QRect sq = p.square & QRect(QPoint(0, 0), m_size);
            for (int y = sq.top(); !sq.isEmpty() && y <= sq.bottom(); ++y)
                std::fill(px + size_t(y) * (stride / 4) + sq.left(), px + size_t(y) * (stride / 4) + sq.right() + 1,
                          p.squareBgrx);
        }
        d.chunk->offset = 0;
        d.chunk->stride = stride;
        d.chunk->size = p.pictureless ? 0 : uint32_t(stride * m_size.height());
        auto* cursor =
            static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (cursor) {
            std::memset(cursor, 0, sizeof(*cursor));
            if (p.cursor) {
                cursor->id = 1;
                cursor->position = {p.cursor->x(), p.cursor->y()};
            }
        }
        spa_meta* damage = spa_buffer_find_meta(buf, SPA_META_VideoDamage);
        if (damage) {
            auto* r = static_cast<spa_meta_region*>(damage->data);
            const size_t room = damage->size / sizeof(spa_meta_region);
            std::memset(r, 0, damage->size);
            const QList<QRect> rects = p.damage.isEmpty() ? QList<QRect>{QRect(QPoint(0, 0), m_size)} : p.damage;
            for (size_t i = 0; i < room && i < size_t(rects.size()); ++i) {
                const QRect& rect = rects[qsizetype(i)];
                r[i].region.position = {rect.x(), rect.y()};
                r[i].region.size = {uint32_t(rect.width()), uint32_t(rect.height())};
            }
        }
        QMutexLocker lock(&m_mutex);
        m_sawDamageMeta = damage != nullptr;
        m_sawCursorMeta = cursor != nullptr;
    }

    QSize m_size;
    Offer m_offer;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
    mutable QMutex m_mutex;
    bool m_sawDamageMeta = false;
    bool m_sawCursorMeta = false;
};

}  // namespace wayland_test
