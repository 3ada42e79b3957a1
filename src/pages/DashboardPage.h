#pragma once
// The Dashboard: a host card, four load tiles (CPU, GPU, RAM, Disk), the
// network, battery and sensors tiles, and the "System" card. Clicking a tile
// asks the window for that tile's page.

#include "pages/PageModels.h"
#include "ui/PageView.h"

#include <QList>
#include <array>

class BatteryShape;
class ChromeText;
class Ring;
class Sparkline;
class SymbolLabel;
class QVBoxLayout;
namespace PagePieces {
class LineRow;
class Tile;
}  // namespace PagePieces

class DashboardPage : public PageView {
    Q_OBJECT
public:
    explicit DashboardPage(Store& store, QWidget* parent = nullptr);
    void refresh() override;
    QList<PagePieces::Tile*> tiles() const;

private:
    struct Load {
        PagePieces::Tile* tile;
        Ring* ring;
        ChromeText* sub;
        Sparkline* spark;
    };
    PageModel::MachineFacts m_facts;
    ChromeText* m_host;
    ChromeText* m_system;
    SymbolLabel* m_uptime;
    std::array<Load, 4> m_loads;
    PagePieces::Tile* m_netTile;
    QList<PagePieces::LineRow*> m_net;
    Sparkline* m_rx;
    PagePieces::Tile* m_batteryTile;
    ChromeText* m_noBattery;
    QWidget* m_batteryBody;
    BatteryShape* m_shape;
    ChromeText* m_percent;
    ChromeText* m_state;
    QList<PagePieces::LineRow*> m_batteryLines;
    PagePieces::Tile* m_sensorsTile;
    QVBoxLayout* m_sensorsLayout;
    QList<PagePieces::LineRow*> m_sensors;
    QVBoxLayout* m_factsLayout;
    QWidget* m_factsHost;
    QList<PagePieces::LineRow*> m_factRows;
};
