#include "remote/screen/ScreenCapture.h"

#include "platform/Log.h"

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
#if defined(__x86_64__) && defined(__GNUC__)
// Wider versions of the scaling's loops for processors that have AVX2,
// chosen at run time: the build itself targets plain x86-64.
#define VORLA_SCALE_AVX2 1
#include <immintrin.h>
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

#if defined(VORLA_SCALE_AVX2)
// blendRows eight pixels at a time, with the same sums.
__attribute__((target("avx2"))) void blendRowsAvx2(const quint32* a, const quint32* b, quint32 w, quint32* out, int n) {
    int x = 0;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wb = _mm256_set1_epi16(short(w)), wa = _mm256_set1_epi16(short(256 - w));
    for (; x + 8 <= n; x += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), wa),
                                                              _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), wb)),
                                             8);
        const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), wa),
                                                              _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), wb)),
                                             8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
    }
    blendRows(a + x, b + x, w, out + x, n - x);
}

// The blend across a row, four output pixels at a time, each from the pair
// of pixels at its x0 with the weights laid out as for the SSE2 loop. Returns
// how many pixels it wrote.
__attribute__((target("avx2"))) int acrossAvx2(const quint32* r, const int* x0, const qint16* weights, quint32* out,
                                               int n) {
    // After the packing below the four pixels sit in 32-bit elements 0, 4, 1 and 5.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        // (Lambdas would not take on this function's target.)
        __m128i pairs[4];
        for (int k = 0; k < 4; ++k) pairs[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x0[x + k]));
        const __m256i* w = reinterpret_cast<const __m256i*>(weights + size_t(x) * 8);
        const __m256i m01 =
            _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pairs[0], pairs[1])), _mm256_loadu_si256(w));
        const __m256i m23 =
            _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pairs[2], pairs[3])), _mm256_loadu_si256(w + 1));
        // Per 128-bit lane: left plus right in the low half (pixels 0 and 1, then 2 and 3).
        const __m256i s01 = _mm256_add_epi16(m01, _mm256_srli_si256(m01, 8));
        const __m256i s23 = _mm256_add_epi16(m23, _mm256_srli_si256(m23, 8));
        const __m256i sum = _mm256_srli_epi16(_mm256_unpacklo_epi64(s01, s23), 8);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(sum, sum), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(_mm256_castsi256_si128(packed), opaque));
    }
    return x;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif
}  // namespace

Scaler::Scaler(QSize source, QSize frame, bool widest) : m_src(source), m_dst(frame) {
    // 8-bit fixed-point weights, source positions at pixel centres.
    const int srcW = source.width(), dstW = frame.width();
    m_x0.resize(size_t(std::max(dstW, 0)));
    m_fx.resize(m_x0.size());
    const double sx = double(srcW) / std::max(dstW, 1);
    for (int x = 0; x < dstW; ++x) {
        const double p = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(srcW - 1));
        const int i = std::min(int(p), std::max(srcW - 2, 0));
        m_x0[size_t(x)] = i;
        m_fx[size_t(x)] = std::clamp(int((p - i) * 256), 0, 256);
    }
#if defined(__SSE2__)
    // Per output pixel: the left pixel's weight in the low four lanes, the right one's in the high four.
    if (srcW > 1) {
        m_weights.resize(size_t(dstW) * 8);
        for (size_t x = 0; x < size_t(dstW); ++x)
            for (int k = 0; k < 8; ++k) m_weights[x * 8 + k] = qint16(k < 4 ? 256 - m_fx[x] : m_fx[x]);
    }
#endif
    m_row.resize(size_t(std::max(srcW, 0)) + 1);
#if defined(VORLA_SCALE_AVX2)
    m_avx2 = widest && haveAvx2() && !m_weights.empty();
#else
    Q_UNUSED(widest);
#endif
}

void Scaler::rows(const uchar* src, int srcStride, int from, int to, uchar* out) const {
    const int srcW = m_src.width(), srcH = m_src.height(), dstW = m_dst.width(), dstH = m_dst.height();
    from = std::max(from, 0);
    to = std::min(to, dstH);
    const int next = srcW > 1 ? 1 : 0;
    const int* x0 = m_x0.data();
#if defined(__SSE2__)
    auto weightsAt = [w = m_weights.data()](int x) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + size_t(x) * 8));
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
#endif
    // Each output row blends its two source rows first, then across.
    for (int y = from; y < to; ++y) {
        const auto [j, fy] = sourceRow(y, srcH, dstH);
        const auto* top = reinterpret_cast<const quint32*>(src + size_t(j) * srcStride);
        const auto* bot = reinterpret_cast<const quint32*>(src + size_t(srcH > 1 ? j + 1 : j) * srcStride);
        const quint32* r = top;
        if (fy != 0) {
#if defined(VORLA_SCALE_AVX2)
            if (m_avx2)
                blendRowsAvx2(top, bot, fy, m_row.data(), srcW);
            else
#endif
                blendRows(top, bot, fy, m_row.data(), srcW);
            r = m_row.data();
        }
        auto* o = reinterpret_cast<quint32*>(out + size_t(y - from) * dstW * 4);
        int x = 0;
#if defined(VORLA_SCALE_AVX2)
        if (m_avx2 && next) x = acrossAvx2(r, x0, m_weights.data(), o, dstW);
#endif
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
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_or_si128(_mm_packus_epi16(sum, sum), opaque));
        }
#endif
        for (; x < dstW; ++x) o[x] = blend(r[x0[x]], r[x0[x] + next], quint32(m_fx[size_t(x)])) | 0xFF000000u;
    }
}

void bilinear(const uchar* src, int srcW, int srcH, int srcStride, uchar* dst, int dstW, int dstH, int fromRow,
              int toRow) {
    fromRow = std::max(fromRow, 0);
    toRow = std::min(toRow, dstH);
    if (fromRow >= toRow) return;
    Scaler(QSize(srcW, srcH), QSize(dstW, dstH)).rows(src, srcStride, fromRow, toRow, dst + size_t(fromRow) * dstW * 4);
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
    if (tjCompress2(handle, bgrx, w, stride, h, TJPF_BGRX, &buf, &size, TJSAMP_420, jpegQuality, TJFLAG_FASTDCT) != 0) {
        qCWarning(lcRemote) << "JPEG encoding failed:" << tjGetErrorStr2(handle);
        tjFree(buf);
        return {};
    }
    QByteArray out(reinterpret_cast<const char*>(buf), qsizetype(size));
    tjFree(buf);
    return out;
}

BandJpeg::BandJpeg() : m_handle(tjInitCompress()) {}

BandJpeg::~BandJpeg() {
    if (m_handle) tjDestroy(m_handle);
}

void BandJpeg::reset(QSize size, bool forget) {
    if (size == m_size && !forget) return;
    m_size = size;
    m_bands.assign(size_t((size.height() + bandRows - 1) / bandRows), QByteArray());
    m_tables.clear();
    m_scan.clear();
}

bool BandJpeg::codeBand(int band, const uchar* bgrx, int stride) {
    QByteArray& kept = m_bands[size_t(band)];
    kept.clear();
    const int w = m_size.width(), h = m_size.height();
    const int rows = std::min(bandRows, h - band * bandRows);
    if (!m_handle || rows <= 0) return false;
    // Into a buffer of the worst case's size, kept from band to band: the
    // compressor neither allocates nor grows it.
    const unsigned long room = tjBufSize(w, bandRows, TJSAMP_420);
    if (m_out.size() < room) m_out.resize(room);
    unsigned char* buf = m_out.data();
    unsigned long size = room;
    if (tjCompress2(m_handle, bgrx, w, stride, rows, TJPF_BGRX, &buf, &size, TJSAMP_420, jpegQuality,
                    TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
        qCWarning(lcRemote) << "JPEG encoding failed:" << tjGetErrorStr2(m_handle);
        return false;
    }
    const auto byte = [buf](unsigned long at) { return quint8(buf[at]); };
    // SOI, segments up to the scan header, coded data, EOI.
    unsigned long at = 2, scan = 0, data = 0;
    while (at + 4 <= size && byte(at) == 0xFF) {
        const unsigned long length = (byte(at + 2) << 8) | byte(at + 3);
        if (byte(at + 1) == 0xDA) {
            scan = at;
            data = at + 2 + length;
            break;
        }
        at += 2 + length;
    }
    if (data == 0 || data + 2 > size || byte(size - 2) != 0xFF || byte(size - 1) != 0xD9) return false;
    if (m_tables.isEmpty()) {
        m_tables = QByteArray(reinterpret_cast<const char*>(buf) + 2, qsizetype(scan - 2));
        m_scan = QByteArray(reinterpret_cast<const char*>(buf) + scan, qsizetype(data - scan));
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
    kept = QByteArray(reinterpret_cast<const char*>(buf) + data, qsizetype(size - 2 - data));
    return true;
}

QByteArray BandJpeg::frame() const {
    if (m_tables.isEmpty()) return {};
    qsizetype total = 2 + m_tables.size() + 6 + m_scan.size() + 2;
    for (const QByteArray& b : m_bands) {
        if (b.isEmpty()) return {};
        total += b.size() + 2;
    }
    QByteArray out;
    out.reserve(total);
    out.append("\xFF\xD8", 2);
    out.append(m_tables);
    // A restart after every row of blocks: each band starts afresh.
    const int blocksAcross = (m_size.width() + 15) / 16;
    const char restart[] = {char(0xFF), char(0xDD), 0, 4, char(blocksAcross >> 8), char(blocksAcross & 0xFF)};
    out.append(restart, sizeof restart);
    out.append(m_scan);
    const int n = bandCount();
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

QByteArray BandJpeg::encode(const uchar* bgrx, int w, int h, int stride, const RowSpans& changed, bool all) {
    reset(QSize(w, h));
    const int n = bandCount();
    std::vector<bool> dirty(size_t(n), all);
    for (const auto& [from, to] : changed)
        for (int k = std::max(from, 0) / bandRows; k < n && k * bandRows < to; ++k) dirty[size_t(k)] = true;
    for (int k = 0; k < n; ++k) {
        if (!dirty[size_t(k)] && kept(k)) continue;
        if (!codeBand(k, bgrx + size_t(k) * bandRows * stride, stride)) return {};
    }
    return frame();
}

bool FrameCoder::prepare(const ScreenImage& img, QSize frame) {
    if (img.size.isEmpty() || frame.isEmpty()) return false;
    if (!m_scaler || m_scaler->source() != img.size || m_scaler->frame() != frame) {
        m_scaler.emplace(img.size, frame);
        m_scaled.assign(size_t(frame.width()) * frame.height() * 4, 0);
        m_band.resize(size_t(frame.width()) * BandJpeg::bandRows * 4);
        m_jpeg.reset(frame, true);
    }
    return true;
}

const uchar* FrameCoder::scaleAll(const ScreenImage& img, QSize frame) {
    if (!prepare(img, frame)) return nullptr;
    m_jpeg.reset(frame, true);  // the caller codes this scaling itself
    m_scaler->rows(img.bits, img.stride, 0, frame.height(), m_scaled.data());
    return m_scaled.data();
}

QByteArray FrameCoder::code(const ScreenImage& img, QSize frame, bool all) {
    m_coded = 0;
    if (!prepare(img, frame)) return {};
    const int n = m_jpeg.bandCount(), h = frame.height(), rowBytes = frame.width() * 4;
    const int rows = BandJpeg::bandRows;
    m_dirty.assign(size_t(n), all);
    if (!all) {
        for (const QRect& r : img.damage) {
            const QRect c = r.intersected(QRect(QPoint(0, 0), img.size));
            if (c.isEmpty()) continue;
            const auto [from, to] = rowsReading(img.size.height(), h, c.top(), c.bottom() + 1);
            for (int k = from / rows; from < to && k * rows < to; ++k) m_dirty[size_t(k)] = true;
        }
    }
    for (int k = 0; k < n; ++k) {
        const bool kept = m_jpeg.kept(k);
        if (!m_dirty[size_t(k)] && kept) continue;
        const int from = k * rows, to = std::min(h, from + rows);
        uchar* scaled = m_scaled.data() + size_t(from) * rowBytes;
        if (kept) {
            // Damage is often wider than the change (a window's whole area
            // for a blinking cursor): a band that scales to the same pixels
            // keeps its coded data.
            const size_t bytes = size_t(to - from) * rowBytes;
            m_scaler->rows(img.bits, img.stride, from, to, m_band.data());
            if (std::memcmp(m_band.data(), scaled, bytes) == 0) continue;
            std::memcpy(scaled, m_band.data(), bytes);
        } else {
            m_scaler->rows(img.bits, img.stride, from, to, scaled);
        }
        if (!m_jpeg.codeBand(k, scaled, rowBytes)) {
            // The later bands' damage was not taken in: start afresh.
            m_jpeg.reset(frame, true);
            return {};
        }
        ++m_coded;
    }
    return m_jpeg.frame();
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
        if (!m_screen && m_o.makeScreen) m_screen = m_o.makeScreen();
        if (!m_screen) {
            m_shared->setEnded();
            report(CaptureSource::noScreenProblem());
            return;
        }
        if (const std::optional<ScreenSource::Failure> failure = m_screen->open()) {
            if (!failure->retry) m_shared->setEnded();
            m_shared->setAsking(failure->retry && failure->asking);
            report(failure->problem);
            if (failure->retry) retrySoon(failure->retryMs);
            return;
        }
        m_open = true;
        m_shared->setPointerInFrames(m_screen->pointerInFrames());
        m_screen->wake();
        m_wakeClock.start();
        resize();
        m_dirty = true;  // the first frame goes out whatever the damage says
        m_scaledValid = false;
        m_shared->setAsking(false);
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
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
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
        const bool all = !m_scaledValid;
        m_scaledValid = true;
        if (!m_o.encode) return m_coder.code(*img, m_out, all);
        const uchar* scaled = m_coder.scaleAll(*img, m_out);
        return scaled ? m_o.encode(scaled, m_out.width(), m_out.height(), m_out.width() * 4) : QByteArray();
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
    ScreenScale::FrameCoder m_coder;
    bool m_scaledValid = false;  // the coder's damage applies: it holds the last grab of this source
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

QString CaptureSource::noScreenProblem() {
    return QStringLiteral("Could not capture the screen: Vorla was given no way to read this desktop's screen.");
}
CaptureSource::~CaptureSource() { stop(); }

void CaptureSource::start(SizeFn onSize, FrameFn onFrame, WantsFn wantsFrame, ProblemFn onProblem) {
    if (m_thread) return;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("vorla.screen.capture"));
    auto* worker = new CaptureWorker(m_options, m_shared, std::move(onSize), std::move(onFrame), std::move(wantsFrame),
                                     std::move(onProblem));
    worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    {
        QMutexLocker guard(&m_workerLock);
        m_worker = worker;
    }
    m_thread->start();
    QMetaObject::invokeMethod(
        worker, [worker] { worker->begin(); }, Qt::QueuedConnection);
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

bool CaptureSource::pointerInFrames() const { return m_shared->pointerInFrames(); }

bool CaptureSource::ended() const { return m_shared->ended(); }

bool CaptureSource::asking() const { return m_shared->asking(); }

void CaptureSource::gateOpened() {
    QMutexLocker guard(&m_workerLock);
    if (!m_worker) return;
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->gateOpened(); }, Qt::QueuedConnection);
}

void CaptureSource::Shared::setCursor(QPointF at) {
    QMutexLocker guard(&m_lock);
    m_cursor = at;
}

std::optional<QPointF> CaptureSource::Shared::cursor() const {
    QMutexLocker guard(&m_lock);
    return m_cursor;
}
