#pragma once
// The Sensors page: CPU, SSD, battery and hottest gauges on a heat scale, one
// spinning fan per fan, and a bar for every temperature sensor. The lists are
// made again only when their keys change (summary labels, fan ids, sensor names).

#include "ui/PageView.h"

#include <QList>
#include <QStringList>

class ChromeText;
class GlassCard;
class QHBoxLayout;
class Ring;
class SpinningFan;
class FlowGrid;
namespace PagePieces {
class NameBar;
}

class SensorsPage : public PageView {
    Q_OBJECT
public:
    explicit SensorsPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;
    const QList<PagePieces::NameBar*>& temperatureBars() const { return m_tempBars; }
    QList<SpinningFan*> fans() const;

private:
    struct Gauge {
        GlassCard* card;
        Ring* ring;
    };
    struct Fan {
        QWidget* entry;
        SpinningFan* fan;
        ChromeText* title;
        PagePieces::NameBar* bar;
    };
    QWidget* m_summaryHost;
    QStringList m_summaryKeys;
    QList<Gauge> m_gauges;
    GlassCard* m_fanCard;
    QHBoxLayout* m_fanRow;
    QList<int> m_fanKeys;
    QList<Fan> m_fans;
    ChromeText* m_noSensors;
    QWidget* m_tempHost;
    FlowGrid* m_tempGrid;
    QStringList m_tempKeys;
    QList<PagePieces::NameBar*> m_tempBars;
};
