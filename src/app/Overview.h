#pragma once
// The overview item's popover: a one-glance summary of the machine. A header
// with the product name, the computer's name and its uptime; ten tiles, two
// to a row, one per page that can have a tray item; a footer that opens the
// main window, opens Settings or quits. While on screen it holds one
// developer-mode watch, so developer items are scanned every 3 s.

#include "app/OverviewCard.h"
#include "metrics/Page.h"
#include "metrics/Types.h"

#include <QVector>
#include <QWidget>
#include <functional>
#include <optional>

class DevManager;
class PowerManager;
class Store;
class ChromeText;
class PopupButton;

// The mean fan speed; absent without fans.
std::optional<double> avgRPM(const QVector<FanInfo>& fans);
// The devices that are connected, in their order.
QVector<BTDevice> connectedBT(const QVector<BTDevice>& devices);
// "Fans 1250 RPM": the mean cut to a whole number.
QString fansText(double rpm);

// The ten tiles in their order: CPU, GPU, RAM, Disk, Sensors, Network,
// Battery, Power, Bluetooth, Developer.
QVector<OverviewTile> overviewTiles(const Store& s, const PowerManager& pm, const DevManager& dm);

class OverviewPopup : public QWidget {
    Q_OBJECT
public:
    using OpenAction = std::function<void(std::optional<Page>)>;
    OverviewPopup(Store& s, OpenAction onOpen, PowerManager& pm, DevManager& dm, QWidget* parent = nullptr);

    static constexpr int popupWidth = 390;
    const QVector<OverviewCard*>& cards() const { return m_cards; }
    QString subtitle() const;  // "host · up 2 hours, 1 min" as shown
    PopupButton* openButton() const { return m_open; }
    PopupButton* settingsButton() const { return m_settings; }
    PopupButton* quitButton() const { return m_quit; }

    void reload();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void scheduleReload();

    Store& m_store;
    PowerManager& m_pm;
    DevManager& m_dm;
    QWidget* m_logo;
    ChromeText* m_sub;
    QVector<OverviewCard*> m_cards;
    PopupButton* m_open;
    PopupButton* m_settings;
    PopupButton* m_quit;
    bool m_reloadPending = false;
};
