#pragma once
// A battery outline filled to the charge level: red when low, green otherwise,
// with a pulsing bolt while charging (the pulse stops in saver mode).

#include "ui/Looks.h"

#include <QColor>
#include <QWidget>
#include <array>

class Motion;
class QVariantAnimation;

class BatteryShape : public QWidget {
    Q_OBJECT
public:
    explicit BatteryShape(QWidget* parent = nullptr);
    BatteryShape(double percent, bool charging, double width, QWidget* parent = nullptr);

    // percent is a fraction 0…1 (not 0…100).
    void setPercent(double percent);
    void setCharging(bool charging);
    void setBodyWidth(double width);
    double percent() const { return m_percent; }
    bool charging() const { return m_charging; }
    double bodyWidth() const { return m_width; }
    bool pulsing() const;
    double drawnLevel() const { return m_drawn; }
    // What the bolt's pulse repaints.
    QRect boltRect() const;
    // The level animation (tests drive its clock).
    Motion* levelMotion() const { return m_level; }

    // The charge held to 0…1; a value that is not finite counts as 0.
    static double level(double percent);
    static std::array<QColor, 2> colors(double level, Look look);

    struct Geometry {
        double h;       // body height, 0.46 × width
        QRectF charge;  // relative to the body's top-left corner
        QSizeF terminal;
        double outlineRadius, chargeRadius, boltSize;
    };
    // Below about 30 points of width the 7-point inset would leave no room for
    // the charge; small batteries shrink the inset instead.
    static Geometry geometry(double width, double level);

    static constexpr double terminalGap = 3;
    static void paint(QPainter& p, const QPointF& topLeft, double width, double level, bool charging,
                      double boltOpacity, Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void syncPulse();

    double m_percent = 0;
    bool m_charging = false;
    double m_width = 60;
    double m_drawn = 0;
    double m_from = 0;  // where the running level animation started
    double m_bolt = 1;
    Motion* m_level = nullptr;
    QVariantAnimation* m_pulse = nullptr;
};

using BatteryView = BatteryShape;
