#include "remote/ScreenCapture.h"

#include "platform/Log.h"
#include "remote/X11Util.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

namespace ScreenScale {

QSize frameSize(QSize source) {
    const int longer = std::max(source.width(), source.height());
    if (longer <= 0) return {2, 2};
    const double scale = std::min(1800.0 / longer, 2.0);
    auto side = [scale](int v) {
        const int s = int(v * scale);
        return s < 3 ? 2 : s & ~1;
    };
    return {side(source.width()), side(source.height())};
}

void bilinear(const uchar* src, int srcW, int srcH, int srcStride, uchar* dst, int dstW, int dstH) {
    // 8-bit fixed-point weights, source positions at pixel centres. Red and
    // blue, then green and the spare byte, are blended two at a time in one
    // 32-bit word: each 8x8-bit product fits the 16 bits between the masks.
    std::vector<int> x0(dstW), fx(dstW);
    const double sx = double(srcW) / dstW, sy = double(srcH) / dstH;
    for (int x = 0; x < dstW; ++x) {
        const double p = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(srcW - 1));
        const int i = std::min(int(p), std::max(srcW - 2, 0));
        x0[x] = i;
        fx[x] = std::clamp(int((p - i) * 256), 0, 256);
    }
    const int next = srcW > 1 ? 1 : 0;
    auto blend = [](quint32 a, quint32 b, quint32 w) {
        const quint32 iw = 256 - w;
        const quint32 rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
        const quint32 ga = ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
        return rb | ga;
    };
    // Each source row is blended across once and kept while the next
    // output row still needs it.
    std::vector<quint32> rows[2] = {std::vector<quint32>(dstW), std::vector<quint32>(dstW)};
    int rowOf[2] = {-1, -1};
    auto across = [&](int j) -> const quint32* {
        for (int k = 0; k < 2; ++k)
            if (rowOf[k] == j) return rows[k].data();
        const int k = rowOf[0] < rowOf[1] ? 0 : 1;  // the older row
        const auto* r = reinterpret_cast<const quint32*>(src + size_t(j) * srcStride);
        quint32* o = rows[k].data();
        for (int x = 0; x < dstW; ++x) {
            const int i = x0[x];
            o[x] = blend(r[i], r[i + next], quint32(fx[x]));
        }
        rowOf[k] = j;
        return o;
    };
    for (int y = 0; y < dstH; ++y) {
        const double p = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(srcH - 1));
        const int j = std::min(int(p), std::max(srcH - 2, 0));
        const quint32 fy = quint32(std::clamp(int((p - j) * 256), 0, 256));
        const quint32* top = across(j);
        const quint32* bot = across(srcH > 1 ? j + 1 : j);
        auto* out = reinterpret_cast<quint32*>(dst + size_t(y) * dstW * 4);
        for (int x = 0; x < dstW; ++x) out[x] = blend(top[x], bot[x], fy) | 0xFF000000u;
    }
}

QByteArray encodeJpeg(const uchar* bgrx, int w, int h, int stride) {
    // One compressor per thread, freed when the thread ends: every viewer
    // gets a capture thread of its own.
    struct Compressor {
        tjhandle handle = tjInitCompress();
        ~Compressor() { if (handle) tjDestroy(handle); }
    };
    thread_local Compressor compressor;
    tjhandle handle = compressor.handle;
    if (!handle) return {};
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, bgrx, w, stride, h, TJPF_BGRX, &buf, &size, TJSAMP_420, jpegQuality, TJFLAG_FASTDCT) !=
        0) {
        qCWarning(lcRemote) << "JPEG encoding failed:" << tjGetErrorStr2(handle);
        tjFree(buf);
        return {};
    }
    QByteArray out(reinterpret_cast<const char*>(buf), qsizetype(size));
    tjFree(buf);
    return out;
}

}  // namespace ScreenScale

// Everything here runs on the capture thread, which owns the Display.
class CaptureWorker : public QObject {
public:
    CaptureWorker(CaptureSource::Options options, FrameSource::SizeFn onSize, FrameSource::FrameFn onFrame,
                  FrameSource::WantsFn wants, FrameSource::ProblemFn onProblem)
        : m_o(std::move(options)),
          m_onSize(std::move(onSize)),
          m_onFrame(std::move(onFrame)),
          m_wants(std::move(wants)),
          m_onProblem(std::move(onProblem)) {}
    ~CaptureWorker() override { close(); }

    void begin() {
        if (stopped) return;
        if (m_o.display.isEmpty() && X11Util::isWaylandSession()) {
            // The compositor keeps other programs' windows from X clients: a
            // grab would show only black. Retrying cannot change that.
            report(QStringLiteral("Could not capture the screen: a Wayland session does not let other programs "
                                  "capture the screen."));
            return;
        }
        const QByteArray name = m_o.display.toLocal8Bit();
        m_dpy = XOpenDisplay(m_o.display.isEmpty() ? nullptr : name.constData());
        if (!m_dpy) {
            report(QStringLiteral("Could not capture the screen: the X display %1 cannot be opened.")
                       .arg(m_o.display.isEmpty() ? qEnvironmentVariable("DISPLAY") : m_o.display));
            retrySoon();
            return;
        }
        X11Util::installErrorHandler();
        int ev = 0, err = 0;
        if (!XDamageQueryExtension(m_dpy, &ev, &err)) {
            report(QStringLiteral("Could not capture the screen: the X server lacks the DAMAGE extension."));
            close();
            retrySoon();
            return;
        }
        m_damageEvent = ev + XDamageNotify;
        m_root = DefaultRootWindow(m_dpy);
        m_damage = XDamageCreate(m_dpy, m_root, XDamageReportNonEmpty);
        if (!setUpImage()) {
            report(QStringLiteral("Could not capture the screen: the screen image cannot be read."));
            close();
            retrySoon();
            return;
        }
        m_dirty = true;  // the first frame goes out whatever the damage says
        m_onSize(m_out);
        report(QString());
        m_tick = new QTimer(this);
        m_tick->setTimerType(Qt::PreciseTimer);
        connect(m_tick, &QTimer::timeout, this, [this] { tick(); });
        m_tick->start(m_o.frameIntervalMs);
        m_lockClock.start();
    }

    std::atomic<bool> stopped = false;

private:
    void report(const QString& text) {
        if (text != m_lastProblem || !text.isEmpty()) m_onProblem(text);
        m_lastProblem = text;
    }

    void retrySoon() {
        QTimer::singleShot(m_o.retryMs, this, [this] {
            if (!stopped && !m_dpy) begin();
        });
    }

    bool setUpImage() {
        freeImage();
        m_area = X11Util::primaryMonitor(m_dpy);
        if (m_area.isEmpty()) return false;
        Visual* visual = DefaultVisual(m_dpy, DefaultScreen(m_dpy));
        const int depth = DefaultDepth(m_dpy, DefaultScreen(m_dpy));
        if (XShmQueryExtension(m_dpy)) {
            m_image = XShmCreateImage(m_dpy, visual, depth, ZPixmap, nullptr, &m_shm, m_area.width(), m_area.height());
            if (m_image) {
                m_shm.shmid = shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * m_image->height, IPC_CREAT | 0600);
                m_shm.shmaddr = m_image->data =
                    m_shm.shmid >= 0 ? static_cast<char*>(shmat(m_shm.shmid, nullptr, 0)) : reinterpret_cast<char*>(-1);
                m_shm.readOnly = False;
                const bool attached = m_shm.shmaddr != reinterpret_cast<char*>(-1) && X11Util::checked(m_dpy, [&] {
                    XShmAttach(m_dpy, &m_shm);
                });
                if (m_shm.shmid >= 0) shmctl(m_shm.shmid, IPC_RMID, nullptr);
                if (attached) {
                    m_useShm = true;
                } else {
                    if (m_shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(m_shm.shmaddr);
                    m_image->data = nullptr;
                    XDestroyImage(m_image);
                    m_image = nullptr;
                }
            }
        }
        if (!m_image) m_useShm = false;  // plain XGetImage per frame
        if (m_useShm && m_image->bits_per_pixel != 32) return false;
        m_out = ScreenScale::frameSize(m_area.size());
        m_scaled.resize(size_t(m_out.width()) * m_out.height() * 4);
        return true;
    }

    void freeImage() {
        if (m_image && m_useShm) {
            XShmDetach(m_dpy, &m_shm);
            XSync(m_dpy, False);
            shmdt(m_shm.shmaddr);
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
        m_image = nullptr;
        m_useShm = false;
    }

    void close() {
        if (m_tick) m_tick->stop();
        if (!m_dpy) return;
        freeImage();
        if (m_damage) XDamageDestroy(m_dpy, m_damage);
        m_damage = 0;
        XCloseDisplay(m_dpy);
        m_dpy = nullptr;
    }

    void tick() {
        if (stopped || !m_dpy) return;
        while (XPending(m_dpy)) {
            XEvent e;
            XNextEvent(m_dpy, &e);
            if (e.type == m_damageEvent) m_dirty = true;
        }
        const bool locked = m_o.locked && m_o.locked();
        if (locked) {
            // A locker draws on this display, so the phone sees it; the
            // frames go out at the lock rate whatever the damage says.
            if (m_lockClock.elapsed() < m_o.lockIntervalMs) return;
            m_lockClock.restart();
        } else if (!m_dirty) {
            return;
        }
        if (!m_wants()) return;  // damage stays pending until a frame is encoded
        XDamageSubtract(m_dpy, m_damage, None, None);
        m_dirty = false;
        ScreenFrame frame;
        frame.grabbedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
        frame.jpeg = grabAndEncode();
        // A frame that failed leaves the screen unsent: try again next tick.
        if (frame.jpeg.isEmpty()) m_dirty = true;
        m_onFrame(frame);
    }

    QByteArray grabAndEncode() {
        XImage* img = nullptr;
        if (m_useShm) {
            if (!X11Util::checked(m_dpy, [&] {
                    XShmGetImage(m_dpy, m_root, m_image, m_area.x(), m_area.y(), AllPlanes);
                })) {
                // The screen may have been resized: set up again for the next frame.
                qCDebug(lcRemote) << "screen grab failed; setting up again";
                setUpImage();
                m_onSize(m_out);
                return {};
            }
            img = m_image;
        } else {
            img = XGetImage(m_dpy, m_root, m_area.x(), m_area.y(), m_area.width(), m_area.height(), AllPlanes,
                            ZPixmap);
            if (!img) return {};
            if (img->bits_per_pixel != 32) {
                XDestroyImage(img);
                return {};
            }
        }
        const auto* px = reinterpret_cast<const uchar*>(img->data);
        ScreenScale::bilinear(px, img->width, img->height, img->bytes_per_line, m_scaled.data(), m_out.width(),
                              m_out.height());
        if (!m_useShm) XDestroyImage(img);
        const int stride = m_out.width() * 4;
        return m_o.encode ? m_o.encode(m_scaled.data(), m_out.width(), m_out.height(), stride)
                          : ScreenScale::encodeJpeg(m_scaled.data(), m_out.width(), m_out.height(), stride);
    }

    CaptureSource::Options m_o;
    FrameSource::SizeFn m_onSize;
    FrameSource::FrameFn m_onFrame;
    FrameSource::WantsFn m_wants;
    FrameSource::ProblemFn m_onProblem;
    QString m_lastProblem = QStringLiteral("-");
    Display* m_dpy = nullptr;
    Window m_root = 0;
    Damage m_damage = 0;
    int m_damageEvent = 0;
    bool m_dirty = false;
    QRect m_area;
    QSize m_out;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm{};
    bool m_useShm = false;
    std::vector<uchar> m_scaled;
    QTimer* m_tick = nullptr;
    QElapsedTimer m_lockClock;
};

CaptureSource::CaptureSource() : CaptureSource(Options{}) {}
CaptureSource::CaptureSource(Options options) : m_options(std::move(options)) {}
CaptureSource::~CaptureSource() { stop(); }

void CaptureSource::start(SizeFn onSize, FrameFn onFrame, WantsFn wantsFrame, ProblemFn onProblem) {
    if (m_thread) return;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("vorla.screen.capture"));
    m_worker = new CaptureWorker(m_options, std::move(onSize), std::move(onFrame), std::move(wantsFrame),
                                 std::move(onProblem));
    m_worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->begin(); }, Qt::QueuedConnection);
}

void CaptureSource::stop() {
    if (!m_thread) return;
    m_worker->stopped = true;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_worker = nullptr;
}
