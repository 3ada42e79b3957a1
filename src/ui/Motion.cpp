#include "ui/Motion.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <cmath>

// The one timer every running motion listens to.
class MotionClock : public QObject {
public:
    static MotionClock& shared() {
        static MotionClock* clock = new MotionClock;
        return *clock;
    }

    qint64 now() const { return m_elapsed.elapsed(); }

    void add(Motion* m) {
        if (!m_motions.contains(m)) m_motions.append(m);
        if (!m_timer.isActive()) m_timer.start();
    }

    void remove(Motion* m) {
        m_motions.removeAll(m);
        if (m_motions.isEmpty()) m_timer.stop();
    }

    bool ticking() const { return m_timer.isActive(); }

private:
    MotionClock() {
        m_elapsed.start();
        m_timer.setInterval(Motion::frameMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void tick() {
        const qint64 t = now();
        ++m_ticks;
        // A frame may stop its own motion or others: walk a copy.
        const QList<Motion*> motions = m_motions;
        for (Motion* m : motions)
            if (m_motions.contains(m)) m->advanceTo(t - m->m_startedMs, m_ticks);
    }

    QElapsedTimer m_elapsed;
    qint64 m_ticks = 0;
    QTimer m_timer;
    QList<Motion*> m_motions;
};

Motion::Motion(int durationMs, QObject* parent) : QObject(parent), m_duration(std::max(1, durationMs)) {}

Motion::~Motion() { MotionClock::shared().remove(this); }

bool Motion::clockRunning() { return MotionClock::shared().ticking(); }

bool Motion::start(double pixels) {
    stop();
    m_pixels = std::isfinite(pixels) ? std::fabs(pixels) : 0;
    if (m_pixels < smallMove) {
        m_drawn = 1;
        emit frame();
        return false;
    }
    m_drawn = 0;
    m_running = true;
    m_held = false;
    m_startedMs = MotionClock::shared().now();
    MotionClock::shared().add(this);
    return true;
}

void Motion::stop() {
    m_running = false;
    MotionClock::shared().remove(this);
}

void Motion::finish() {
    stop();
    m_drawn = 1;
    emit frame();
}

int Motion::strideAt(double t) const {
    // How far the drawing goes in the next tick.
    const double step =
        (m_curve.valueForProgress(std::min(1.0, t + double(frameMs) / m_duration)) - m_curve.valueForProgress(t)) *
        m_pixels;
    if (step >= frameStep) return 1;
    return step >= frameStep / 2 ? 2 : 4;
}

void Motion::advanceTo(qint64 elapsedMs, qint64 tick) {
    if (!m_running) return;
    const double t = std::clamp(double(elapsedMs) / m_duration, 0.0, 1.0);
    if (t >= 1) return finish();
    // Slow movement draws on every second or fourth tick of the shared clock,
    // so the slow ends of moves that run together share their frames.
    if (tick % strideAt(t) != 0) return;
    const double k = m_curve.valueForProgress(t);
    if ((1 - k) * m_pixels < settle) return finish();
    if (std::fabs(k - m_drawn) * m_pixels < frameStep) return;
    m_drawn = k;
    emit frame();
}

void Motion::setTime(int ms) {
    if (!m_running) return;
    if (!m_held) {
        m_held = true;
        MotionClock::shared().remove(this);
    }
    advanceTo(ms, ms / frameMs);
}
