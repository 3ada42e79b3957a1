#include "platform/wayland/PipeWireStream.h"

#include "platform/Log.h"
#include "platform/wayland/FrameLanding.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <atomic>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

namespace {

void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::optional<PixelFormat> pixelFormat(uint32_t spa) {
    switch (spa) {
    case SPA_VIDEO_FORMAT_BGRx: return PixelFormat::bgrx;
    case SPA_VIDEO_FORMAT_RGBx: return PixelFormat::rgbx;
    case SPA_VIDEO_FORMAT_BGRA: return PixelFormat::bgra;
    case SPA_VIDEO_FORMAT_RGBA: return PixelFormat::rgba;
    default: return std::nullopt;
    }
}

// The largest pointer bitmap room accepted. Metadata is kept only where both
// sides' sizes meet, and GNOME offers room for a 384-pixel pointer and no
// other size: a smaller limit loses its pointer altogether.
constexpr uint32_t kMaxCursorSide = 512;

constexpr uint32_t kCursorMetaSize(uint32_t side) {
    return uint32_t(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + side * side * 4);
}

// The formats this side reads: what the screen-cast sources of the desktops
// offer in shared memory.
const spa_pod* enumFormat(spa_pod_builder* b, int maxFps) {
    spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction variable{0, 1}, anyRate{1000, 1}, cap{uint32_t(maxFps), 1}, minCap{1, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        // A fixed rate (a camera-like source) or variable (a compositor)...
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&variable, &variable, &anyRate),
        // ...and, for a variable rate, at most the cap.
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&cap, &minCap, &cap)));
}

}  // namespace

struct PipeWireStream::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_source* wake = nullptr;  // tells the loop's thread a copy is waiting
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    quint32 node = 0;
    int maxFps = 15;
    Callbacks cb;
    // The negotiated format: written on the loop's thread, read in the cycle.
    std::mutex formatLock;
    QSize size;
    PixelFormat format = PixelFormat::bgrx;
    bool negotiated = false;
    std::atomic<bool> ended = false;
    FrameLanding landing;
    // In the cycle (PipeWire's data thread) only.
    bool reportedUnmappable = false;
    // The loop's thread only.
    VideoFrame frame;

    void end(const QString& reason) {
        if (ended.exchange(true)) return;
        qCDebug(lcPlatform) << "screen-cast stream ended:" << reason;
        if (cb.onEnded) cb.onEnded(reason);
    }

    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message) {
        auto* self = static_cast<Impl*>(data);
        qCDebug(lcPlatform) << "PipeWire error on" << id << res << message;
        // Errors of the core itself (the connection closed or was refused)
        // end the stream; errors of other objects arrive on the stream.
        if (id == PW_ID_CORE)
            self->end(
                QStringLiteral("the PipeWire connection failed: %1").arg(QString::fromUtf8(message ? message : "")));
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        if (id == self->node) self->end(QStringLiteral("the screen's stream was removed"));
    }

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        auto* self = static_cast<Impl*>(data);
        qCDebug(lcPlatform) << "screen-cast stream:" << pw_stream_state_as_string(old) << "->"
                            << pw_stream_state_as_string(state);
        if (state == PW_STREAM_STATE_ERROR)
            self->end(QStringLiteral("the stream failed: %1").arg(QString::fromUtf8(error ? error : "")));
        else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
            self->end(QStringLiteral("the stream was disconnected"));
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info info{};
        if (spa_format_parse(param, &info.media_type, &info.media_subtype) < 0 ||
            info.media_type != SPA_MEDIA_TYPE_video || info.media_subtype != SPA_MEDIA_SUBTYPE_raw ||
            spa_format_video_raw_parse(param, &info.info.raw) < 0)
            return;
        const auto format = pixelFormat(info.info.raw.format);
        if (!format) return;
        const QSize size(int(info.info.raw.size.width), int(info.info.raw.size.height));
        // Before the buffers exist, so before any cycle copies into it.
        self->landing.reserve(size);
        {
            std::lock_guard g(self->formatLock);
            self->size = size;
            self->format = *format;
            self->negotiated = true;
        }

        uint8_t buffer[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer, sizeof(buffer));
        const spa_pod* params[4];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[2] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                       SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
                                       SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region),
                                                                sizeof(spa_meta_region) * 16)));
        params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(kCursorMetaSize(64), kCursorMetaSize(1), kCursorMetaSize(kMaxCursorSide))));
        pw_stream_update_params(self->stream, params, 4);
        if (self->cb.onFormat) self->cb.onFormat(size, *format);
    }

    // In the graph cycle, on PipeWire's data thread: copy, give back, wake
    // the loop's thread. Every buffer goes back within its own cycle.
    static void onProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        bool taken = false;
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            taken = self->take(b->buffer) || taken;
            pw_stream_queue_buffer(self->stream, b);
        }
        if (taken) pw_loop_signal_event(pw_thread_loop_get_loop(self->loop), self->wake);
    }

    bool take(spa_buffer* buffer) {
        QSize at;
        {
            std::lock_guard g(formatLock);
            if (!negotiated) return false;
            at = size;
        }
        if (ended || buffer->n_datas < 1) return false;
        spa_data& plane = buffer->datas[0];
        if (plane.type == SPA_DATA_DmaBuf && !plane.data) return takeDmaBuf(buffer, at);
        return landing.take(buffer, at) != FrameLanding::Taken::nothing;
    }

    // On the loop's thread: the newest copy becomes the frame.
    static void onWake(void* data, uint64_t) {
        auto* self = static_cast<Impl*>(data);
        PixelFormat layout;
        QSize at;
        {
            std::lock_guard g(self->formatLock);
            at = self->size;
            layout = self->format;
        }
        self->landing.read([&](const spa_buffer* copy) {
            if (self->ended) return;
            if (VideoBuffer::readBuffer(copy, at, layout, self->frame) == VideoBuffer::Use::unusable) return;
            if (self->cb.onFrame) self->cb.onFrame(self->frame);
        });
    }

    // A DMA-BUF arrives only from a source that ignored the memory types we
    // asked for; it is read when the kernel lets us map it.
    bool takeDmaBuf(spa_buffer* buffer, QSize at) {
        spa_data& plane = buffer->datas[0];
        const size_t length = size_t(plane.maxsize) + plane.mapoffset;
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, int(plane.fd), 0);
        if (map == MAP_FAILED) {
            if (!reportedUnmappable) qCWarning(lcPlatform) << "screen-cast buffer (DMA-BUF) cannot be mapped";
            reportedUnmappable = true;
            return false;
        }
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        ioctl(int(plane.fd), DMA_BUF_IOCTL_SYNC, &sync);
        spa_data mapped = plane;
        mapped.data = static_cast<uchar*>(map) + plane.mapoffset;
        spa_buffer view = *buffer;
        view.datas = &mapped;
        view.n_datas = 1;
        const bool taken = landing.take(&view, at) != FrameLanding::Taken::nothing;
        sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
        ioctl(int(plane.fd), DMA_BUF_IOCTL_SYNC, &sync);
        munmap(map, length);
        return taken;
    }

    static constexpr pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = &Impl::onCoreError;
        return e;
    }();
    static constexpr pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = &Impl::onGlobalRemove;
        return e;
    }();
    static constexpr pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &Impl::onStateChanged;
        e.param_changed = &Impl::onParamChanged;
        e.process = &Impl::onProcess;
        return e;
    }();
};

PipeWireStream::PipeWireStream() : PipeWireStream(Options{}) {}
PipeWireStream::PipeWireStream(Options options) : m_options(options) {}
PipeWireStream::~PipeWireStream() { stop(); }

bool PipeWireStream::running() const { return d != nullptr; }

bool PipeWireStream::start(int fd, quint32 node, Callbacks callbacks, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    if (d) return fail(QStringLiteral("the stream is already running"));
    initPipeWire();
    d = std::make_unique<Impl>();
    d->node = node;
    d->maxFps = std::max(1, m_options.maxFps);
    d->cb = std::move(callbacks);
    d->loop = pw_thread_loop_new("vorla-screencast", nullptr);
    if (!d->loop) return fail(QStringLiteral("no PipeWire loop"));
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    if (!d->context) return fail(QStringLiteral("no PipeWire context"));
    if (pw_thread_loop_start(d->loop) < 0) return fail(QStringLiteral("the PipeWire loop did not start"));

    pw_thread_loop_lock(d->loop);
    // PipeWire owns (and closes) the descriptor it is given.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    d->core = own >= 0 ? pw_context_connect_fd(d->context, own, nullptr, 0) : nullptr;
    if (!d->core) {
        pw_thread_loop_unlock(d->loop);
        return fail(QStringLiteral("the PipeWire connection was refused"));
    }
    pw_core_add_listener(d->core, &d->coreListener, &Impl::coreEvents, d.get());
    d->registry = pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0);
    if (d->registry) pw_registry_add_listener(d->registry, &d->registryListener, &Impl::registryEvents, d.get());
    d->stream = pw_stream_new(d->core, "Vorla screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!d->stream) {
        pw_thread_loop_unlock(d->loop);
        return fail(QStringLiteral("no PipeWire stream"));
    }
    pw_stream_add_listener(d->stream, &d->streamListener, &Impl::streamEvents, d.get());
    d->wake = pw_loop_add_event(pw_thread_loop_get_loop(d->loop), &Impl::onWake, d.get());
    uint8_t buffer[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof(buffer));
    const spa_pod* params[1] = {enumFormat(&b, d->maxFps)};
    // Never moved to another source: a stream that loses the screen ends.
    const int res = pw_stream_connect(d->stream, PW_DIRECTION_INPUT, node,
                                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                      PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_RT_PROCESS),
                                      params, 1);
    pw_thread_loop_unlock(d->loop);
    if (res < 0) return fail(QStringLiteral("the stream cannot connect: %1").arg(QString::fromUtf8(spa_strerror(res))));
    return true;
}

void PipeWireStream::stop() {
    if (!d) return;
    if (d->loop) {
        pw_thread_loop_lock(d->loop);
        if (d->stream) {
            spa_hook_remove(&d->streamListener);
            pw_stream_disconnect(d->stream);
            pw_stream_destroy(d->stream);
        }
        if (d->wake) pw_loop_destroy_source(pw_thread_loop_get_loop(d->loop), d->wake);
        if (d->registry) {
            spa_hook_remove(&d->registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(d->registry));
        }
        if (d->core) {
            spa_hook_remove(&d->coreListener);
            pw_core_disconnect(d->core);
        }
        pw_thread_loop_unlock(d->loop);
        pw_thread_loop_stop(d->loop);
    }
    if (d->context) pw_context_destroy(d->context);
    if (d->loop) pw_thread_loop_destroy(d->loop);
    d.reset();
}
