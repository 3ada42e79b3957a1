#pragma once
// The movement of a value view towards a new value: a progress from 0 to 1,
// eased out over a set time, handed to the view only when its drawing has
// moved by a whole device pixel since the frame before, and ended as soon as
// the rest of the way is under half a pixel. A bar that grows by twenty pixels
// paints twenty frames at most, not one for every refresh of the display; a
// move of a few pixels (the jitter of a quiet machine's figures at every
// sample) paints once, at its end: eased over its few frames it would look
// the same and cost the window a repaint per pixel.
//
// Every motion of the process runs on one clock of `frameMs` ticks, so the
// frames of the views that move together fall on the same tick and their
// window repaints once for all of them. Movement slower than a pixel a tick
// (the end of an ease-out) draws on every second or fourth tick only: its
// steps are a pixel or two either way, and moves that slow down together
// then still share their frames.
//
// The view tells how far its drawing travels over the whole move (the largest
// distance any edge moves, in device pixels), draws at progress() on every
// frame(), and asks for a repaint of only what moves.
//
// Main thread only.

#include <QEasingCurve>
#include <QObject>

class Motion : public QObject {
    Q_OBJECT
public:
    explicit Motion(int durationMs, QObject* parent = nullptr);
    ~Motion() override;

    // Starts a move from progress 0 (where the view stands now) over which
    // the drawing travels `pixels` device pixels. Under `smallMove` pixels
    // progress jumps to 1 with one frame. Returns whether the move runs.
    bool start(double pixels);
    // Ends the move where it is.
    void stop();
    bool running() const { return m_running; }
    // Where the drawing stands: 0 at the start of a move, 1 at its end and when idle.
    double progress() const { return m_drawn; }
    int duration() const { return m_duration; }
    double pixels() const { return m_pixels; }

    // The shared clock's tick: 30 frames a second.
    static constexpr int frameMs = 33;
    // Frames skip movements smaller than this many device pixels.
    static constexpr double frameStep = 1.0;
    // A move ends when less than this is left.
    static constexpr double settle = 0.5;
    // A move shorter than this many device pixels is drawn at once.
    static constexpr double smallMove = 6.0;

    // The clock, for tests: takes this move off the shared clock and puts it
    // at `ms` after its start.
    void setTime(int ms);
    // Whether the shared clock is ticking (it stops when no move runs).
    static bool clockRunning();

signals:
    // Draw at progress().
    void frame();

private:
    friend class MotionClock;
    void advanceTo(qint64 elapsedMs, qint64 tick);
    // Every how many ticks a frame may fall at progress t (1, 2 or 4).
    int strideAt(double t) const;
    void finish();

    int m_duration;
    QEasingCurve m_curve{QEasingCurve::OutCubic};
    double m_pixels = 0;
    double m_drawn = 1;
    qint64 m_startedMs = 0;
    bool m_running = false;
    bool m_held = false;  // on a test's clock
};
