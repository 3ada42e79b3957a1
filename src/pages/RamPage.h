#pragma once
// The RAM page: how memory is split (donut and legend), its history, the
// memory pressure, the swap in use and the processes using the most memory.

#include "ui/PageView.h"

#include <QList>

class ChromeText;
class Donut;
class GlassCard;
class HistoryChart;
class Legend;
class ProcessTable;
class PulseDot;

class RamPage : public PageView {
    Q_OBJECT
public:
    explicit RamPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;

private:
    Donut* m_donut;
    QList<Legend*> m_legend;
    HistoryChart* m_hist;
    GlassCard* m_pressureCard;
    PulseDot* m_pressureDot;
    ChromeText* m_pressureText;
    QColor m_pressureColor;
    ChromeText* m_swap;
    ProcessTable* m_procs;
};
