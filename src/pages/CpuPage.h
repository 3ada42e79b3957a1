#pragma once
// The CPU page: load gauge with its system, user and idle shares, the load
// history, one bar per logical core, load averages, thermals and the busiest
// processes.

#include "ui/PageView.h"

#include <QList>

class GlowBar;
class HistoryChart;
class Legend;
class ProcessTable;
class Ring;
class StackBar;
class FlowGrid;
namespace PagePieces {
class LineRow;
}

class CpuPage : public PageView {
    Q_OBJECT
public:
    explicit CpuPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;
    const QList<GlowBar*>& coreBars() const { return m_cores; }

private:
    Ring* m_ring;
    StackBar* m_split;
    QList<Legend*> m_legend;
    HistoryChart* m_hist;
    QWidget* m_coreHost;
    FlowGrid* m_coreGrid;
    QList<GlowBar*> m_cores;
    QList<PagePieces::LineRow*> m_load, m_thermals;
    ProcessTable* m_procs;
};
