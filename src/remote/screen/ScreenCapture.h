#pragma once
// Frames of the primary monitor for the screen server: the screen source it
// is handed (platform/ScreenSource.h) read on a thread of its own, scaled and
// JPEG-encoded only when the server's one-frame gate lets a frame through.

#include "platform/ScreenSource.h"

#include <QByteArray>
#include <QMutex>
#include <QPointF>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One encoded frame and the steady-clock time (ns) its pixels were grabbed.
struct ScreenFrame {
    QByteArray jpeg;  // empty: a frame admitted by the gate failed to encode
    qint64 grabbedNs = 0;
};

// What the server knows of a capture source. Callbacks may run on the
// source's own thread; the server moves them onto its thread.
class FrameSource {
public:
    using SizeFn = std::function<void(QSize)>;
    using FrameFn = std::function<void(const ScreenFrame&)>;
    using WantsFn = std::function<bool()>;
    using ProblemFn = std::function<void(const QString&)>;

    virtual ~FrameSource() = default;
    // onFrame is called once for every "yes" of wantsFrame, also when the
    // frame could not be encoded (empty jpeg), so the gate never stays shut.
    virtual void start(SizeFn onSize, FrameFn onFrame, WantsFn wantsFrame, ProblemFn onProblem) = 0;
    virtual void stop() = 0;
    // The pointer as fractions (0..1) of the frame, as last seen; none when
    // unknown. Any thread.
    virtual std::optional<QPointF> cursor() const { return std::nullopt; }
    // Whether the frames show the pointer themselves. Any thread.
    virtual bool pointerInFrames() const { return false; }
    // The server's gate has opened again: a change that waited for it may
    // go out now. Any thread.
    virtual void gateOpened() {}
    // No frame will come any more: the source could not start and will not
    // try again, or the desktop ended sharing. True before the problem that
    // says why is reported. Any thread.
    virtual bool ended() const { return false; }
    // The desktop's dialog waits for the person at the computer to allow
    // sharing; the problem reported last says so. Any thread.
    virtual bool asking() const { return false; }
};

namespace ScreenScale {
// Longer side at most 1800 pixels, scale at most 2, even sides of at least 2.
QSize frameSize(QSize source);

// Bilinear scaling of 32-bit pixels from one source size to one frame size,
// with the weights across a row worked out once. Not shared between threads.
class Scaler {
public:
    // `widest` false keeps to the SSE2 loops (tests compare the two).
    Scaler(QSize source, QSize frame, bool widest = true);
    QSize source() const { return m_src; }
    QSize frame() const { return m_dst; }
    // Writes the output rows [from, to) to `out`, row `from` first, each
    // frame().width() * 4 bytes; every row comes out the same as in a scaling
    // of the whole.
    void rows(const uchar* src, int srcStride, int from, int to, uchar* out) const;

private:
    QSize m_src, m_dst;
    std::vector<int> m_x0, m_fx;
    std::vector<qint16> m_weights;  // per output pixel, the left and right pixels' weights in 16-bit lanes
    mutable std::vector<quint32> m_row;
    bool m_avx2 = false;  // the wider loops, where the processor has them
};

// The whole picture, or its output rows [fromRow, toRow), into `dst`, which
// holds dstSize with rows of dstSize.width() * 4 bytes.
void bilinear(const uchar* src, int srcW, int srcH, int srcStride, uchar* dst, int dstW, int dstH, int fromRow = 0,
              int toRow = std::numeric_limits<int>::max());
// The output rows [first, second) that read source rows [top, bottom);
// empty (0, 0) when none does.
std::pair<int, int> rowsReading(int srcH, int dstH, int top, int bottom);
// Output rows [first, second), in order and apart.
using RowSpans = std::vector<std::pair<int, int>>;
// JPEG of 32-bit BGRX pixels at the stream's quality; empty on failure.
QByteArray encodeJpeg(const uchar* bgrx, int w, int h, int stride);
inline constexpr int jpegQuality = 55;

// Whole JPEG frames of a kept image that re-encode only the bands of 16 rows
// (one row of 4:2:0 blocks) that changed: each band is coded on its own, the
// frame is one header, then the bands' coded data between restart markers.
class BandJpeg {
public:
    static constexpr int bandRows = 16;
    BandJpeg();
    ~BandJpeg();
    BandJpeg(const BandJpeg&) = delete;
    BandJpeg& operator=(const BandJpeg&) = delete;

    // Frames of `size` from now on; a new size, or `forget`, drops every kept band.
    void reset(QSize size, bool forget = false);
    QSize size() const { return m_size; }
    int bandCount() const { return int(m_bands.size()); }
    bool kept(int band) const { return !m_bands[size_t(band)].isEmpty(); }
    // Codes band `band` from its rows (bandRows of them, fewer for the last
    // band); false on failure, and the band is no longer kept.
    bool codeBand(int band, const uchar* bgrx, int stride);
    // The frame of every kept band; empty while one is missing.
    QByteArray frame() const;

    // `changed`: the rows written since the last call; `all`: every row.
    // Empty on failure.
    QByteArray encode(const uchar* bgrx, int w, int h, int stride, const RowSpans& changed, bool all);

private:
    QSize m_size;
    void* m_handle = nullptr;  // the compressor, kept for every band
    std::vector<uchar> m_out;  // room for one band's whole JPEG
    QByteArray m_tables;       // the segments before the scan, the frame's height in place
    QByteArray m_scan;         // the scan header
    std::vector<QByteArray> m_bands;
};

// The frames of one screen. Each grab is scaled and coded a band at a time,
// while the band's pixels are still in the processor's cache, and only the
// bands whose output rows read damaged rows: a band that scales to the same
// pixels as before keeps its coded data.
class FrameCoder {
public:
    // A whole JPEG of `img` at `frame`; empty when coding failed. `all`: the
    // damage is unknown, every band is scaled again (one that comes out the
    // same still keeps its coded data).
    QByteArray code(const ScreenImage& img, QSize frame, bool all);
    // Scales the whole grab and leaves the coding to the caller: the kept
    // scaling, rows of frame.width() * 4 bytes.
    const uchar* scaleAll(const ScreenImage& img, QSize frame);
    // How many bands the last code() coded afresh.
    int bandsCoded() const { return m_coded; }

private:
    bool prepare(const ScreenImage& img, QSize frame);

    std::optional<Scaler> m_scaler;
    std::vector<uchar> m_scaled;  // the last scaling of every band
    std::vector<uchar> m_band;    // one band scaled afresh, to compare with the kept one
    std::vector<char> m_dirty;
    BandJpeg m_jpeg;
    int m_coded = 0;
};
}  // namespace ScreenScale

class CaptureWorker;

class CaptureSource : public FrameSource {
public:
    struct Options {
        // The screen to read (ScreenBackend's: the X server's or the
        // portal's). None: the capture ends at once with a problem that says
        // there is no screen to read.
        std::function<std::unique_ptr<ScreenSource>()> makeScreen;
        std::function<bool()> locked;  // cached lock state; none: unlocked
        // Replaces the JPEG encoder (benchmarks, failure tests).
        std::function<QByteArray(const uchar*, int, int, int)> encode;
        int frameIntervalMs = 1000 / 15;  // frames start at least this far apart
        // The pointer, a locked screen, the gate and the changes of a screen
        // without a change descriptor are looked at this often.
        int tickMs = 1000 / 15;
        int lockIntervalMs = 125;
        int retryMs = 2000;
        int wakeIntervalMs = 3000;  // a display that went to sleep meanwhile is woken again
    };
    CaptureSource();
    explicit CaptureSource(Options options);
    // What a capture handed no screen reports.
    static QString noScreenProblem();
    ~CaptureSource() override;

    void start(SizeFn onSize, FrameFn onFrame, WantsFn wantsFrame, ProblemFn onProblem) override;
    void stop() override;
    std::optional<QPointF> cursor() const override;
    bool pointerInFrames() const override;
    void gateOpened() override;
    bool ended() const override;
    bool asking() const override;

    // What the capture thread hands the server's thread outside the callbacks.
    class Shared {
    public:
        void setCursor(QPointF at);
        std::optional<QPointF> cursor() const;
        void setEnded() { m_ended = true; }
        bool ended() const { return m_ended; }
        void setAsking(bool asking) { m_asking = asking; }
        bool asking() const { return m_asking; }
        void setPointerInFrames(bool in) { m_pointerInFrames = in; }
        bool pointerInFrames() const { return m_pointerInFrames; }

    private:
        mutable QMutex m_lock;
        std::optional<QPointF> m_cursor;
        std::atomic<bool> m_ended = false;
        std::atomic<bool> m_asking = false;
        std::atomic<bool> m_pointerInFrames = false;
    };

private:
    Options m_options;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::unique_ptr<class QThread> m_thread;
    QMutex m_workerLock;  // guards m_worker, which gateOpened() reads from any thread
    CaptureWorker* m_worker = nullptr;
};
