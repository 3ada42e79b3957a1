#pragma once
// A count of what the interface paints, for finding where drawing time goes:
// paint events and their areas per widget class, the repaints of the
// top-level windows (each is one drawing pass and one write to the display
// server) with the time they take, and layout requests. Installed only when
// VORLA_PAINT_CENSUS is set; it then prints a
// summary to stderr every `period` (the variable's value in seconds, 10 when
// it is not a number), with figures per sampling pass when the owner marks
// the passes.
//
// Main thread only.

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QTimer>

class QTextStream;

class PaintCensus : public QObject {
    Q_OBJECT
public:
    struct Tally {
        qint64 paints = 0;
        qint64 pixels = 0;  // area of the painted regions, in device-independent pixels
        qint64 ns = 0;      // time in the widget's own paint handler
    };

    explicit PaintCensus(QObject* parent = nullptr);

    // Watches every widget of the application from now on.
    void start();
    // One sampling pass went by.
    void markPass() { ++m_passes; }

    const QHash<QByteArray, Tally>& byClass() const { return m_byClass; }
    qint64 windowRepaints() const { return m_windowRepaints; }
    qint64 passes() const { return m_passes; }
    // Writes the summary since the last reset, then starts counting afresh.
    void report(QTextStream& out);
    void reset();

    // The census the environment asks for, installed on the application; null without VORLA_PAINT_CENSUS.
    static PaintCensus* installFromEnvironment(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHash<QByteArray, Tally> m_byClass;
    qint64 m_windowRepaints = 0;
    qint64 m_repaintNs = 0;
    qint64 m_layouts = 0;
    qint64 m_layoutNs = 0;
    bool m_inLayout = false;
    QHash<QByteArray, qint64> m_layoutsByClass;  // by the widget asked to lay out
    qint64 m_passes = 0;
    bool m_inRepaint = false;
    QSet<QObject*> m_inPaint;
    QElapsedTimer m_since;
    QTimer m_timer;
};
