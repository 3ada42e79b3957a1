#pragma once
// The GPU page: utilisation gauge and bars, the three histories and the
// processes that use the GPU.

#include "ui/PageView.h"

#include <QList>

class HistoryChart;
class ProcessTable;
class Ring;
namespace PagePieces {
class NameBar;
}

class GpuPage : public PageView {
    Q_OBJECT
public:
    explicit GpuPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;

private:
    Ring* m_ring;
    QList<PagePieces::NameBar*> m_bars;
    HistoryChart* m_gpuHist;
    HistoryChart* m_renderHist;
    HistoryChart* m_tilerHist;
    ProcessTable* m_procs;
};
