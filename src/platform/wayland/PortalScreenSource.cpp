#include "platform/wayland/PortalScreenSource.h"

#include "platform/KernelCounters.h"
#include "platform/Log.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <algorithm>

namespace {
QString closedText() {
    PortalSession::Result r;
    r.outcome = PortalSession::Outcome::closed;
    return r.problemText();
}
}  // namespace

PortalScreenSource::PortalScreenSource(PortalLink* link) : m_link(link) {}

PortalScreenSource::~PortalScreenSource() { close(); }

bool PortalScreenSource::fresh(const PortalLink::State& s) const {
    // The answer to this source's acquire(), not one left from before it.
    if (s.generation > m_before.generation) return true;
    return m_before.phase == PortalLink::Phase::starting && s.generation == m_before.generation &&
           s.phase != PortalLink::Phase::starting;
}

void PortalScreenSource::releaseLink() {
    if (!m_acquired) return;
    m_acquired = false;
    // release() only queues the work onto the link's thread.
    if (m_link) m_link->release();
}

std::optional<ScreenSource::Failure> PortalScreenSource::open() {
    if (!m_link) return Failure{QStringLiteral("Could not capture the screen: the portal connection is gone."), false};
    if (!m_acquired) {
        m_before = m_link->state();
        m_link->acquire();
        m_acquired = true;
    }
    PortalLink::State st = m_link->state();
    QElapsedTimer clock;
    clock.start();
    // Idle: a session asked for elsewhere ended just before this one starts.
    auto waiting = [this](const PortalLink::State& s) {
        return !fresh(s) || s.phase == PortalLink::Phase::starting || s.phase == PortalLink::Phase::idle;
    };
    while (waiting(st) && clock.elapsed() < waitMs) {
        QThread::msleep(20);
        st = m_link->state();
    }
    // The desktop's dialog may still be open.
    if (waiting(st)) {
        const bool asking = fresh(st) && st.asking;
        return Failure{asking ? PortalLink::askingText() : QString(), true, pollMs, asking};
    }
    if (st.phase != PortalLink::Phase::started) {
        releaseLink();
        return Failure{st.problem.isEmpty() ? closedText() : st.problem, false};
    }
    m_generation = st.generation;
    m_note = st.problem;
    m_pointerInFrames = st.pointerInFrames;
    {
        QMutexLocker g(&m_lock);
        m_size = QSize();
        m_latest = QImage();
        m_ended.clear();
        m_pointerOnlySince.invalidate();
    }
    PipeWireStream::Callbacks cb;
    cb.onFormat = [this](QSize size, PixelFormat) {
        QMutexLocker g(&m_lock);
        m_size = size;
    };
    cb.onFrame = [this](const VideoFrame& frame) {
        QMutexLocker g(&m_lock);
        m_cursor = frame.cursor;
        if (frame.damage.isEmpty()) {
            if (m_latest.isNull() && !m_pointerOnlySince.isValid()) m_pointerOnlySince.start();
            return;
        }
        m_latest = frame.image;  // shared: the stream writes its next picture into a copy of its own
        m_damage += frame.damage;
        // Unread for long (no frame wanted): the whole picture is as good.
        if (m_damage.size() > 64) m_damage = {m_latest.rect()};
        m_changed = true;
    };
    cb.onEnded = [this](const QString& why) {
        qCInfo(lcPlatform) << "screen-cast stream ended:" << why;
        QMutexLocker g(&m_lock);
        m_ended = closedText();
    };
    QString error;
    if (!m_stream.start(st.pipeWire.fileDescriptor(), st.node, cb, &error)) {
        releaseLink();
        return Failure{QStringLiteral("Could not capture the screen: %1").arg(error), false};
    }
    clock.restart();
    const double load = KernelCounters::parseLoadavg(KernelCounters::readFile(QStringLiteral("/proc/loadavg")))[0];
    const int pointerOnlyWait = pointerOnlyWaitMs(load, QThread::idealThreadCount());
    // A stream that sends nothing at all (no picture, no pointer news) is
    // given the same wait, from its start.
    auto ready = [this, pointerOnlyWait, &clock] {
        QMutexLocker g(&m_lock);
        const qint64 since = m_pointerOnlySince.isValid() ? m_pointerOnlySince.elapsed() : clock.elapsed();
        return !m_latest.isNull() || !m_ended.isEmpty() || since >= pointerOnlyWait;
    };
    while (!ready() && clock.elapsed() < firstPictureMs) QThread::msleep(10);
    QMutexLocker g(&m_lock);
    if (!m_ended.isEmpty() || m_latest.isNull()) {
        if (m_ended.isEmpty())
            qCInfo(lcPlatform) << (m_pointerOnlySince.isValid()
                                       ? "the screen-cast stream sends pointer updates only, no picture"
                                       : "the screen-cast stream sent nothing");
        g.unlock();
        m_stream.stop();
        releaseLink();
        return Failure{QStringLiteral("Could not capture the screen: the desktop's stream sent no picture."), false};
    }
    m_size = m_latest.size();
    return std::nullopt;
}

void PortalScreenSource::close() {
    m_stream.stop();
    releaseLink();
    m_grabbed = QImage();
}

QSize PortalScreenSource::size() const {
    QMutexLocker g(&m_lock);
    return m_size;
}

bool PortalScreenSource::changed() {
    QMutexLocker g(&m_lock);
    return std::exchange(m_changed, false);
}

std::optional<ScreenImage> PortalScreenSource::grab() {
    QMutexLocker g(&m_lock);
    m_changed = false;
    if (m_latest.isNull()) return std::nullopt;
    if (m_latest.size() != m_size) {
        // The desktop resized the stream: the pipeline takes the new size first.
        m_size = m_latest.size();
        return std::nullopt;
    }
    m_grabbed = m_latest;
    ScreenImage out;
    out.bits = m_grabbed.constBits();
    out.size = m_grabbed.size();
    out.stride = int(m_grabbed.bytesPerLine());
    out.damage = std::exchange(m_damage, {});
    if (out.damage.isEmpty()) out.damage = {m_grabbed.rect()};
    return out;
}

std::optional<QPointF> PortalScreenSource::cursor() {
    QMutexLocker g(&m_lock);
    if (!m_cursor || m_size.isEmpty()) return std::nullopt;
    return QPointF(std::clamp(m_cursor->x() / double(m_size.width()), 0.0, 1.0),
                   std::clamp(m_cursor->y() / double(m_size.height()), 0.0, 1.0));
}

std::optional<ScreenSource::Failure> PortalScreenSource::lost() {
    {
        QMutexLocker g(&m_lock);
        if (!m_ended.isEmpty()) return Failure{m_ended, false};
    }
    if (!m_link) return Failure{closedText(), false};
    const PortalLink::State st = m_link->state();
    // Replaced by a newer session (not ended by the desktop): open that one.
    if (st.generation != m_generation && st.phase != PortalLink::Phase::ended) return Failure{QString(), true, pollMs};
    if (st.generation != m_generation || st.phase != PortalLink::Phase::started)
        return Failure{st.problem.isEmpty() ? closedText() : st.problem, false};
    return std::nullopt;
}

QString PortalScreenSource::note() const { return m_note; }

int PortalScreenSource::pointerOnlyWaitMs(double load, int cores) {
    const double perCore = cores > 0 ? load / cores : load;
    return int(std::clamp(pointerOnlyMs * perCore, double(pointerOnlyMs), double(pointerOnlyMostMs)));
}
