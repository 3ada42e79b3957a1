#pragma once
// The Battery page: charge drawing, state and time left, health, cycles,
// temperature and power gauges, and the electrical details; a single message
// on a machine without a battery.

#include "ui/PageView.h"

#include <QList>

class BatteryShape;
class ChromeText;
class GlassCard;
class Ring;
namespace PagePieces {
class LineRow;
}

class BatteryPage : public PageView {
    Q_OBJECT
public:
    explicit BatteryPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;

private:
    GlassCard* m_none;
    QWidget* m_content;
    BatteryShape* m_shape;
    ChromeText* m_percent;
    ChromeText* m_state;
    ChromeText* m_time;
    Ring* m_health;
    ChromeText* m_cycles;
    ChromeText* m_temperature;
    ChromeText* m_power;
    QList<PagePieces::LineRow*> m_details;
};
