#pragma once
// Horizontal bars for the cards: GlowBar shows one fraction with a caption and
// its value above it, optionally coloured by heat; StackBar splits one bar
// into coloured segments. Built from values; they never read the store.
//
// A GlowBar's caption and text are shown in the interface language, unless the
// caption is marked plain: a sensor's name comes from the machine and is shown
// exactly as given.

#include "ui/Looks.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

class Motion;

class GlowBar : public QWidget {
    Q_OBJECT
public:
    struct Values {
        QString label;
        double value = 0;
        QList<QColor> colors;
        std::optional<QString> text;  // absent: the percentage
        bool heat = false;            // colour follows the value, green to red
        bool plainLabel = false;      // the label is a name from the machine: never translated
    };

    explicit GlowBar(QWidget* parent = nullptr);
    GlowBar(const QString& label, double value, const QList<QColor>& colors, std::optional<QString> text = std::nullopt,
            bool heat = false, QWidget* parent = nullptr);
    explicit GlowBar(const Values& values, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setPlainLabel(bool plain);
    void setValue(double value);
    void setColors(const QList<QColor>& colors);
    void setText(std::optional<QString> text);
    void setHeat(bool heat);
    void setValues(const Values& values);
    const Values& values() const { return m_values; }
    double drawnValue() const { return m_drawn; }
    // The caption and the value text as they appear on screen.
    static QString shownLabel(const Values& values);
    static QString shownText(const Values& values);
    QString shownLabel() const { return shownLabel(m_values); }
    QString shownText() const { return shownText(m_values); }

    // The value held to 0…1; not-finite values count as 0.
    static double shown(double value);
    // "99%": the whole part of the shown value times 100.
    static QString percentText(double value);
    // The fill's width on a bar of width w: at least 5, so an empty bar still shows a dot.
    static double fillWidth(double v, double w);
    // The fill colour for heat bars (hue from 0.38 at 0 through 0.27 at the middle to 0 at 1).
    static QColor heatFill(double v);

    static constexpr double barHeight = 6;
    static constexpr double gap = 4;
    // Draws the bar and, unless `texts` is false, the caption and value above it.
    static void paint(QPainter& p, const QRectF& rect, const Values& values, double drawnValue, Look look,
                      bool texts = true);
    // Where the bar starts below the texts.
    static double barTop(QPaintDevice* device);
    // What a frame of the animation repaints: the bar's row.
    QRect barRect() const;
    // The value animation (tests drive its clock).
    Motion* motion() const { return m_motion; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retarget();

    Values m_values;
    double m_drawn = 0;
    double m_from = 0;  // where the running animation started
    Motion* m_motion = nullptr;
};

class StackBar : public QWidget {
    Q_OBJECT
public:
    using Part = std::pair<double, QColor>;  // fraction of the full width, colour

    explicit StackBar(QWidget* parent = nullptr);
    explicit StackBar(const QList<Part>& parts, QWidget* parent = nullptr);

    void setParts(const QList<Part>& parts);
    const QList<Part>& parts() const { return m_parts; }
    const QList<Part>& drawnParts() const { return m_drawn; }
    Motion* motion() const { return m_motion; }

    // Segment widths for a bar of width w: each the larger of 3 and w × its
    // clamped fraction; the 2-point gaps come on top and are not taken off.
    static QList<double> segmentWidths(const QList<Part>& parts, double w);

    static constexpr double barHeight = 8;
    static constexpr double gap = 2;
    // The widget is taller than the bar by this much above and below, room for the glow.
    static constexpr double glowMargin = 3;
    static void paint(QPainter& p, const QRectF& rect, const QList<Part>& parts, Look look);

    QSize sizeHint() const override { return {200, int(barHeight + 2 * glowMargin)}; }
    QSize minimumSizeHint() const override { return {20, int(barHeight + 2 * glowMargin)}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<Part> m_parts;
    QList<Part> m_from;   // fractions at the start of the running animation
    QList<Part> m_drawn;  // what is on screen now
    Motion* m_motion = nullptr;
};
