#pragma once
// A fan symbol that turns at a quarter of a fan's measured speed. Its angle
// depends only on the clock, so fans at the same speed turn in step and a fan
// shown later starts where one already on screen is. Saver mode stops it.

#include "ui/Looks.h"

#include <QDateTime>
#include <QImage>
#include <QTimer>
#include <QWidget>

class SpinningFan : public QWidget {
    Q_OBJECT
public:
    explicit SpinningFan(QWidget* parent = nullptr);
    SpinningFan(double rpm, double size, QWidget* parent = nullptr);

    void setRpm(double rpm);
    void setSize(double size);
    double rpm() const { return m_rpm; }
    double fanSize() const { return m_size; }

    // Whether the 1/15 s redraw is running (only while shown, turning and not in saver mode).
    bool ticking() const { return m_tick.isActive(); }
    // The angle drawn now, in degrees: 0 in saver mode.
    double currentAngle() const;

    static constexpr int tickMs = 1000 / 15;
    // The instant in Unix seconds, with fractions: the clock every fan turns by.
    static double clockSeconds(const QDateTime& when);
    // (t × rpm / 60 × 360 × 0.25) modulo 360, in 0…360; 0 for a speed that is not finite.
    static double angleAt(double t, double rpm);

    // Draws the fan rotated by angle degrees in a size × size square.
    static void paint(QPainter& p, const QRectF& square, double angle, Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void syncTimer();

    double m_rpm = 0;
    double m_size = 24;
    QTimer m_tick;
};

using FanView = SpinningFan;
