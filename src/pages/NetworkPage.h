#pragma once
// The Network page: receive and send rates with their transfer arrows, the
// throughput chart, connection state and totals, the interface's addresses,
// the latency history and the processes that move the most data.

#include "ui/PageView.h"

#include <QColor>
#include <QList>
#include <QTimer>
#include <functional>

class ChromeText;
class DualChart;
class GlassCard;
class HistoryChart;
class ProcessTable;
class PulseDot;
namespace PagePieces {
class LineRow;
}

// Three chevrons that travel up or down while data flows, redrawn every
// 0.125 s; still and faint when it does not, still in saver mode. The timer
// runs only while the arrow is shown, active and not in saver mode.
class FlowArrow : public QWidget {
    Q_OBJECT
public:
    FlowArrow(bool up, std::function<QColor()> color, QWidget* parent = nullptr);
    void setActive(bool active);
    bool active() const { return m_active; }
    bool ticking() const { return m_tick.isActive(); }
    const QTimer& timer() const { return m_tick; }
    // The phase drawn now: the clock in seconds, or 0.5 when still.
    double phase() const;

    static constexpr int tickMs = 125;
    QSize sizeHint() const override { return {22, 34}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void syncTimer();
    bool m_up;
    bool m_active = false;
    std::function<QColor()> m_color;
    QTimer m_tick;
};

class NetworkPage : public PageView {
    Q_OBJECT
public:
    explicit NetworkPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;
    FlowArrow* downArrow() const { return m_downArrow; }
    FlowArrow* upArrow() const { return m_upArrow; }

private:
    FlowArrow* m_downArrow;
    FlowArrow* m_upArrow;
    ChromeText* m_down;
    ChromeText* m_up;
    DualChart* m_chart;
    PulseDot* m_dot;
    ChromeText* m_online;
    QList<PagePieces::LineRow*> m_connection, m_address;
    GlassCard* m_latencyCard;
    HistoryChart* m_latency;
    ProcessTable* m_procs;
};
