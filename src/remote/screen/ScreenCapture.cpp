#include "remote/screen/ScreenCapture.h"

#include "platform/Log.h"
#include "platform/x11/X11ScreenSource.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>

#include <turbojpeg.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {
// The source row above output row y and the weight (0..256) of the row below.
struct SourceRow {
    int j;
    quint32 fy;
};
SourceRow sourceRow(int y, int srcH, int dstH) {
    const double p = std::clamp((y + 0.5) * (double(srcH) / dstH) - 0.5, 0.0, double(srcH - 1));
    const int j = std::min(int(p), std::max(srcH - 2, 0));
    return {j, quint32(std::clamp(int((p - j) * 256), 0, 256))};
}
}  // namespace

std::pair<int, int> rowsReading(int srcH, int dstH, int top, int bottom) {
    int from = dstH, to = 0;
    for (int y = 0; y < dstH; ++y) {
        const int j = sourceRow(y, srcH, dstH).j;
        const int below = srcH > 1 ? j + 1 : j;
        if (j < bottom && below >= top) {
            from = std::min(from, y);
            to = y + 1;
        } else if (j >= bottom) {
            break;
        }
    }
    return from < to ? std::pair{from, to} : std::pair{0, 0};
}

namespace {
// One channel pair per 16 bits: red and blue, then green and the spare
// byte, are blended two at a time in one 32-bit word; each 8x8-bit product
// fits the 16 bits between the masks.
inline quint32 blend(quint32 a, quint32 b, quint32 w) {
    const quint32 iw = 256 - w;
    const quint32 rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const quint32 ga = ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
    return rb | ga;
}

// out = a and b blended with b's weight w (0..256), n pixels.
void blendRows(const quint32* a, const quint32* b, quint32 w, quint32* out, int n) {
    int x = 0;
#if defined(__SSE2__)
    // The same sums per channel in 16-bit lanes, four pixels at a time.
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(short(w)), wa = _mm_set1_epi16(short(256 - w));
    for (; x + 4 <= n; x += 4) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x) out[x] = blend(a[x], b[x], w);
}
}  // namespace

void bilinear(const uchar* src, int srcW, int srcH, int srcStride, uchar* dst, int dstW, int dstH, int fromRow,
              int toRow) {
    fromRow = std::max(fromRow, 0);
    toRow = std::min(toRow, dstH);
    if (fromRow >= toRow) return;
    // 8-bit fixed-point weights, source positions at pixel centres; each
    // output row blends its two source rows first, then across.
    std::vector<int> x0(dstW), fx(dstW);
    const double sx = double(srcW) / dstW;
    for (int x = 0; x < dstW; ++x) {
        const double p = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(srcW - 1));
        const int i = std::min(int(p), std::max(srcW - 2, 0));
        x0[x] = i;
        fx[x] = std::clamp(int((p - i) * 256), 0, 256);
    }
    const int next = srcW > 1 ? 1 : 0;
    std::vector<quint32> row(size_t(srcW) + 1);
#if defined(__SSE2__)
    // Per output pixel: the left pixel's weight in the low four lanes, the right one's in the high four.
    std::vector<qint16> weights(next ? size_t(dstW) * 8 : 0);
    for (size_t x = 0; x < weights.size() / 8; ++x)
        for (int k = 0; k < 8; ++k) weights[x * 8 + k] = qint16(k < 4 ? 256 - fx[x] : fx[x]);
    auto weightsAt = [&](int x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&weights[size_t(x) * 8])); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
#endif
    for (int y = fromRow; y < toRow; ++y) {
        const auto [j, fy] = sourceRow(y, srcH, dstH);
        const auto* top = reinterpret_cast<const quint32*>(src + size_t(j) * srcStride);
        const auto* bot = reinterpret_cast<const quint32*>(src + size_t(srcH > 1 ? j + 1 : j) * srcStride);
        blendRows(top, bot, fy, row.data(), srcW);
        const quint32* r = row.data();
        auto* out = reinterpret_cast<quint32*>(dst + size_t(y) * dstW * 4);
        int x = 0;
#if defined(__SSE2__)
        for (; next && x + 2 <= dstW; x += 2) {
            // Two output pixels, each from the pair at its x0 (8 bytes).
            const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x0[x])), zero);
            const __m128i p1 =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x0[x + 1])), zero);
            const __m128i m0 = _mm_mullo_epi16(p0, weightsAt(x));
            const __m128i m1 = _mm_mullo_epi16(p1, weightsAt(x + 1));
            const __m128i s0 = _mm_add_epi16(m0, _mm_srli_si128(m0, 8));
            const __m128i s1 = _mm_add_epi16(m1, _mm_srli_si128(m1, 8));
            const __m128i sum = _mm_srli_epi16(_mm_unpacklo_epi64(s0, s1), 8);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                             _mm_or_si128(_mm_packus_epi16(sum, sum), opaque));
        }
#endif
        for (; x < dstW; ++x) out[x] = blend(r[x0[x]], r[x0[x] + next], quint32(fx[x])) | 0xFF000000u;
    }
}

RowSpans patch(const ScreenImage& img, uchar* dst, QSize dstSize) {
    const int srcW = img.size.width(), srcH = img.size.height();
    std::vector<std::pair<int, int>> spans;
    for (const QRect& r : img.damage) {
        const QRect c = r.intersected(QRect(QPoint(0, 0), img.size));
        if (c.isEmpty()) continue;
        const auto span = rowsReading(srcH, dstSize.height(), c.top(), c.bottom() + 1);
        if (span.first < span.second) spans.push_back(span);
    }
    std::sort(spans.begin(), spans.end());
    RowSpans done;
    for (size_t i = 0; i < spans.size();) {
        auto [from, to] = spans[i];
        for (++i; i < spans.size() && spans[i].first <= to; ++i) to = std::max(to, spans[i].second);
        bilinear(img.bits, srcW, srcH, img.stride, dst, dstSize.width(), dstSize.height(), from, to);
        done.emplace_back(from, to);
    }
    return done;
}

QByteArray encodeJpeg(const uchar* bgrx, int w, int h, int stride) {
    // One compressor per thread, freed when the thread ends: every viewer
    // gets a capture thread of its own.
    struct Compressor {
        tjhandle handle = tjInitCompress();
        ~Compressor() {
            if (handle) tjDestroy(handle);
        }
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

QByteArray BandJpeg::encode(const uchar* bgrx, int w, int h, int stride, const RowSpans& changed, bool all) {
    const int n = (h + bandRows - 1) / bandRows;
    if (QSize(w, h) != m_size) {
        m_size = QSize(w, h);
        m_bands.assign(size_t(n), QByteArray());
        m_tables.clear();
        all = true;
    }
    std::vector<bool> dirty(size_t(n), all);
    for (const auto& [from, to] : changed)
        for (int k = std::max(from, 0) / bandRows; k < n && k * bandRows < to; ++k) dirty[size_t(k)] = true;
    for (int k = 0; k < n; ++k) {
        if (!dirty[size_t(k)] && !m_bands[size_t(k)].isEmpty()) continue;
        const QByteArray jpeg = encodeJpeg(bgrx + size_t(k) * bandRows * stride, w, std::min(bandRows, h - k * bandRows),
                                           stride);
        // SOI, segments up to the scan header, coded data, EOI.
        qsizetype at = 2, scan = -1, data = -1;
        while (at + 4 <= jpeg.size() && quint8(jpeg[at]) == 0xFF) {
            const qsizetype length = (quint8(jpeg[at + 2]) << 8) | quint8(jpeg[at + 3]);
            if (quint8(jpeg[at + 1]) == 0xDA) {
                scan = at;
                data = at + 2 + length;
                break;
            }
            at += 2 + length;
        }
        if (data < 0 || data + 2 > jpeg.size() || quint8(jpeg[jpeg.size() - 2]) != 0xFF ||
            quint8(jpeg[jpeg.size() - 1]) != 0xD9) {
            m_bands[size_t(k)].clear();
            return {};
        }
        if (m_tables.isEmpty()) {
            m_tables = jpeg.mid(2, scan - 2);
            m_scan = jpeg.mid(scan, data - scan);
            // The frame header carries the whole picture's height.
            for (qsizetype p = 0; p + 7 <= m_tables.size();) {
                const qsizetype length = (quint8(m_tables[p + 2]) << 8) | quint8(m_tables[p + 3]);
                if (quint8(m_tables[p + 1]) == 0xC0) {
                    m_tables[p + 5] = char(h >> 8);
                    m_tables[p + 6] = char(h & 0xFF);
                }
                p += 2 + length;
            }
        }
        m_bands[size_t(k)] = jpeg.mid(data, jpeg.size() - 2 - data);
    }
    QByteArray out;
    qsizetype total = 2 + m_tables.size() + 6 + m_scan.size() + 2;
    for (const QByteArray& b : m_bands) total += b.size() + 2;
    out.reserve(total);
    out.append("\xFF\xD8", 2);
    out.append(m_tables);
    // A restart after every row of blocks: each band starts afresh.
    const int blocksAcross = (w + 15) / 16;
    const char restart[] = {char(0xFF), char(0xDD), 0, 4, char(blocksAcross >> 8), char(blocksAcross & 0xFF)};
    out.append(restart, sizeof restart);
    out.append(m_scan);
    for (int k = 0; k < n; ++k) {
        out.append(m_bands[size_t(k)]);
        if (k + 1 < n) {
            const char marker[] = {char(0xFF), char(0xD0 + k % 8)};
            out.append(marker, 2);
        }
    }
    out.append("\xFF\xD9", 2);
    return out;
}

}  // namespace ScreenScale

// Everything here runs on the capture thread, which owns the screen source.
class CaptureWorker : public QObject {
public:
    CaptureWorker(CaptureSource::Options options, std::shared_ptr<CaptureSource::Shared> shared,
                  FrameSource::SizeFn onSize, FrameSource::FrameFn onFrame, FrameSource::WantsFn wants,
                  FrameSource::ProblemFn onProblem)
        : m_o(std::move(options)),
          m_shared(std::move(shared)),
          m_onSize(std::move(onSize)),
          m_onFrame(std::move(onFrame)),
          m_wants(std::move(wants)),
          m_onProblem(std::move(onProblem)) {}
    ~CaptureWorker() override { close(); }

    void begin() {
        if (stopped) return;
        if (!m_screen) m_screen = m_o.makeScreen ? m_o.makeScreen() : std::make_unique<X11ScreenSource>(m_o.display);
        if (const std::optional<ScreenSource::Failure> failure = m_screen->open()) {
            if (!failure->retry) m_shared->setEnded();
            report(failure->problem);
            if (failure->retry) retrySoon(failure->retryMs);
            return;
        }
        m_open = true;
        m_screen->wake();
        m_wakeClock.start();
        resize();
        m_dirty = true;  // the first frame goes out whatever the damage says
        m_scaledValid = false;
        report(m_screen->note());
        if (!m_tick) {
            m_tick = new QTimer(this);
            m_tick->setTimerType(Qt::PreciseTimer);
            connect(m_tick, &QTimer::timeout, this, [this] { tick(); });
            m_soon = new QTimer(this);
            m_soon->setSingleShot(true);
            m_soon->setTimerType(Qt::PreciseTimer);
            connect(m_soon, &QTimer::timeout, this, [this] { frameSoon(); });
        }
        if (const int fd = m_screen->changeFd(); fd >= 0) {
            m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, [this] { heard(); });
        }
        m_tick->start(m_o.tickMs);
        m_lockClock.start();
        frameSoon();
    }

    // The server's gate opened: a change that waited for it goes out now.
    void gateOpened() {
        if (!stopped && m_open && m_dirty) frameSoon();
    }

    std::atomic<bool> stopped = false;

private:
    void report(const QString& text) {
        if (text != m_lastProblem || !text.isEmpty()) m_onProblem(text);
        m_lastProblem = text;
    }

    void retrySoon(int ms = 0) {
        QTimer::singleShot(ms > 0 ? ms : m_o.retryMs, this, [this] {
            if (!stopped && !m_open) begin();
        });
    }

    // The frame size follows the source's picture; the server hears it every time.
    void resize() {
        const QSize source = m_screen->size();
        if (!source.isEmpty()) m_out = ScreenScale::frameSize(source);
        m_scaled.resize(size_t(m_out.width()) * m_out.height() * 4);
        m_scaledValid = false;
        m_onSize(m_out);
    }

    void close() {
        if (m_tick) m_tick->stop();
        if (m_soon) m_soon->stop();
        delete m_notifier;
        m_notifier = nullptr;
        if (m_screen) m_screen->close();
        m_open = false;
    }

    bool locked() const { return m_o.locked && m_o.locked(); }

    static qint64 nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The change descriptor turned readable.
    void heard() {
        if (stopped || !m_open) return;
        if (m_screen->changed()) {
            m_dirty = true;
            frameSoon();
        }
    }

    void tick() {
        if (stopped || !m_open) return;
        if (const std::optional<ScreenSource::Failure> gone = m_screen->lost()) {
            close();
            if (!gone->retry) m_shared->setEnded();
            report(gone->problem);
            if (gone->retry) retrySoon(gone->retryMs);
            return;
        }
        if (m_screen->changed()) m_dirty = true;
        if (const std::optional<QPointF> at = m_screen->cursor()) m_shared->setCursor(*at);
        if (m_wakeClock.elapsed() >= m_o.wakeIntervalMs) {
            m_wakeClock.restart();
            m_screen->wake();
        }
        if (locked()) {
            // A locker draws on this display, so the phone sees it; the
            // frames go out at the lock rate whatever the damage says.
            if (m_lockClock.elapsed() < m_o.lockIntervalMs) return;
            m_lockClock.restart();
            m_lockDue = true;
            m_dirty = true;
        }
        frameSoon();
    }

    // A pending change goes out as soon as the frame interval since the
    // last frame has passed and the gate lets it; a closed gate is tried
    // again when it opens or on the next tick.
    void frameSoon() {
        if (stopped || !m_open || !m_dirty) return;
        if (locked() && !m_lockDue) return;  // the lock rate holds
        const qint64 now = nowNs();
        const qint64 due = m_lastFrameNs + qint64(m_o.frameIntervalMs) * 1000000;
        if (m_lastFrameNs && now < due) {
            if (!m_soon->isActive()) m_soon->start(int((due - now + 999999) / 1000000));
            return;
        }
        if (!m_wants()) return;  // damage stays pending until a frame is encoded
        m_dirty = false;
        m_lockDue = false;
        m_lastFrameNs = now;
        ScreenFrame frame;
        frame.grabbedNs = now;
        frame.jpeg = grabAndEncode();
        // A frame that failed leaves the screen unsent: try again next tick.
        if (frame.jpeg.isEmpty()) m_dirty = true;
        m_onFrame(frame);
        // Notices the grab's replies brought in wait in the queue, where
        // the descriptor cannot tell of them.
        if (m_screen->changed()) {
            m_dirty = true;
            frameSoon();
        }
    }

    QByteArray grabAndEncode() {
        const std::optional<ScreenImage> img = m_screen->grab();
        if (!img) {
            // The source set itself up again; the server hears the size it has now.
            resize();
            return {};
        }
        const bool all = !m_scaledValid || img->size != m_scaledFrom;
        ScreenScale::RowSpans changed;
        if (all) {
            ScreenScale::bilinear(img->bits, img->size.width(), img->size.height(), img->stride, m_scaled.data(),
                                  m_out.width(), m_out.height());
        } else {
            changed = ScreenScale::patch(*img, m_scaled.data(), m_out);
        }
        m_scaledValid = true;
        m_scaledFrom = img->size;
        const int stride = m_out.width() * 4;
        return m_o.encode ? m_o.encode(m_scaled.data(), m_out.width(), m_out.height(), stride)
                          : m_jpeg.encode(m_scaled.data(), m_out.width(), m_out.height(), stride, changed, all);
    }

    CaptureSource::Options m_o;
    std::shared_ptr<CaptureSource::Shared> m_shared;
    FrameSource::SizeFn m_onSize;
    FrameSource::FrameFn m_onFrame;
    FrameSource::WantsFn m_wants;
    FrameSource::ProblemFn m_onProblem;
    QString m_lastProblem = QStringLiteral("-");
    std::unique_ptr<ScreenSource> m_screen;
    bool m_open = false;
    bool m_dirty = false;
    QSize m_out;
    std::vector<uchar> m_scaled;
    ScreenScale::BandJpeg m_jpeg;
    bool m_scaledValid = false;  // m_scaled is the scaling of a grab of m_scaledFrom
    QSize m_scaledFrom;
    qint64 m_lastFrameNs = 0;
    bool m_lockDue = false;  // a frame of the locked screen is due
    QTimer* m_tick = nullptr;
    QTimer* m_soon = nullptr;  // the end of the frame interval a change waits for
    QSocketNotifier* m_notifier = nullptr;
    QElapsedTimer m_lockClock;
    QElapsedTimer m_wakeClock;
};

CaptureSource::CaptureSource() : CaptureSource(Options{}) {}
CaptureSource::CaptureSource(Options options) : m_options(std::move(options)) {}
CaptureSource::~CaptureSource() { stop(); }

void CaptureSource::start(SizeFn onSize, FrameFn onFrame, WantsFn wantsFrame, ProblemFn onProblem) {
    if (m_thread) return;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("vorla.screen.capture"));
    auto* worker = new CaptureWorker(m_options, m_shared, std::move(onSize), std::move(onFrame),
                                     std::move(wantsFrame), std::move(onProblem));
    worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    {
        QMutexLocker guard(&m_workerLock);
        m_worker = worker;
    }
    m_thread->start();
    QMetaObject::invokeMethod(worker, [worker] { worker->begin(); }, Qt::QueuedConnection);
}

void CaptureSource::stop() {
    if (!m_thread) return;
    CaptureWorker* worker = nullptr;
    {
        // gateOpened() must not reach a worker that the thread's end deletes.
        QMutexLocker guard(&m_workerLock);
        std::swap(worker, m_worker);
    }
    worker->stopped = true;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

std::optional<QPointF> CaptureSource::cursor() const { return m_shared->cursor(); }

bool CaptureSource::ended() const { return m_shared->ended(); }

void CaptureSource::gateOpened() {
    QMutexLocker guard(&m_workerLock);
    if (!m_worker) return;
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->gateOpened(); }, Qt::QueuedConnection);
}

void CaptureSource::Shared::setCursor(QPointF at) {
    QMutexLocker guard(&m_lock);
    m_cursor = at;
}

std::optional<QPointF> CaptureSource::Shared::cursor() const {
    QMutexLocker guard(&m_lock);
    return m_cursor;
}
