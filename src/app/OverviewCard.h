#pragma once
// One tile of the overview popover: the page's badge and title, a large value,
// a one-line detail and a small graphic (a sparkline of the page's history, a
// turning fan or a battery). It highlights under the pointer and runs its
// action when clicked.

#include "metrics/Page.h"
#include "metrics/Types.h"
#include "ui/HoverButton.h"

#include <QString>
#include <QVector>
#include <functional>
#include <optional>
#include <utility>

class BatteryShape;
class Sparkline;
class SpinningFan;

// What a tile shows. Texts are English; the tile translates them, apart from a
// sub marked plain.
struct OverviewTile {
    Page page = Page::cpu;
    QString value;
    QString sub;
    QVector<Point> pts;                              // oldest first; may be empty
    bool percent = true;                             // the points are fractions 0…1
    std::optional<double> spin;                      // a fan speed for the turning fan
    std::optional<std::pair<double, bool>> battery;  // charge 0…1 and charging
    bool plainSub = false;                           // sub is a device's own name: shown as it is
};

class OverviewCard : public HoverButton {
    Q_OBJECT
public:
    enum class Graphic { sparkline, fan, battery, none };

    OverviewCard(const OverviewTile& tile, std::function<void()> action, QWidget* parent = nullptr);

    void setTile(const OverviewTile& tile);
    const OverviewTile& tile() const { return m_tile; }
    Graphic graphic() const { return m_graphic; }

    // The first that applies: 3 points or more, a fan speed, a battery, nothing.
    static Graphic graphicFor(const OverviewTile& tile);
    // The value font's scale to fit `width`: 1 when it fits, at least 0.65.
    static double valueScale(const QString& shown, double width);

    static constexpr double padding = 10;
    static constexpr double rowGap = 4;
    static constexpr double badgeSize = 20;
    static constexpr double graphicHeight = 22;
    static constexpr double valueSize = 21;
    static constexpr double radius = 14;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void syncGraphic();
    void placeGraphic();
    double graphicTop() const;

    OverviewTile m_tile;
    Graphic m_graphic = Graphic::none;
    Sparkline* m_spark = nullptr;
    SpinningFan* m_fan = nullptr;
    BatteryShape* m_battery = nullptr;
};
