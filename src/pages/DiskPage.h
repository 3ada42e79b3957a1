#pragma once
// The Disk page: how full the root volume is (donut and legend), read and
// write rates over time, activity totals, the volume's mount and type, and the
// processes doing the most disk input and output.

#include "pages/PageModels.h"
#include "ui/PageView.h"

#include <QList>

class Donut;
class DualChart;
class ProcessTable;
class Legend;
namespace PagePieces {
class LineRow;
}

class DiskPage : public PageView {
    Q_OBJECT
public:
    explicit DiskPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;

private:
    PageModel::MachineFacts m_facts;
    Donut* m_donut;
    QList<Legend*> m_legend;
    DualChart* m_chart;
    QList<PagePieces::LineRow*> m_activity, m_volume;
    ProcessTable* m_procs;
};
