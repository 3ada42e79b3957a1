#pragma once
// The round gauge: one fraction as an arc on a circular track, with a headline
// (the whole percentage unless a text is given) and an optional caption in the
// middle. Built from values; it never reads the store.
//
// The widget is `size` across plus a margin on every side for the half of the
// stroke that lies outside the circle and for the glow (overhang()), so
// neither is clipped by the widget's edge.

#include "ui/Looks.h"

#include <QColor>
#include <QImage>
#include <QFont>
#include <QList>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <optional>

class Motion;

class Ring : public QWidget {
    Q_OBJECT
public:
    struct Values {
        double value = 0;
        QList<QColor> colors;
        double size = 78;
        std::optional<QString> text;
        std::optional<QString> caption;
    };

    explicit Ring(QWidget* parent = nullptr);
    Ring(double value, const QList<QColor>& colors, double size, std::optional<QString> text = std::nullopt,
         std::optional<QString> caption = std::nullopt, QWidget* parent = nullptr);

    void setValue(double value);
    void setColors(const QList<QColor>& colors);
    void setSize(double size);
    void setText(std::optional<QString> text);
    void setCaption(std::optional<QString> caption);
    void setValues(const Values& values);
    const Values& values() const { return m_values; }
    // Whether a value of 0 still shows a dot at the top (the default). Off:
    // the track alone, for gauges where 0 means nothing is running.
    void setZeroDot(bool on);
    bool zeroDot() const { return m_zeroDot; }

    // The fraction the arc is drawn at this moment (moves during an animation).
    double drawnValue() const { return m_drawn; }
    bool animating() const;
    // The value animation (tests drive its clock).
    Motion* motion() const { return m_motion; }

    // The shown value v: 0 for anything not above 0 (and for values that are
    // not finite), otherwise min(value, 1) rounded to a whole percent.
    static double shown(double value);
    // "29%": v as a whole percentage.
    static QString percentText(double v);
    // Where the arc ends (a fraction of the circle) and how far the gradient runs (degrees).
    static double arcEnd(double v) { return v > 0.003 ? v : 0.003; }
    static double gradientSweep(double v) { return (v > 0.05 ? v : 0.05) * 360.0; }
    // The colours the gradient look runs through, first colour repeated at the end.
    static QList<QColor> gradientRun(const QList<QColor>& colors);

    struct Metrics {
        double lineWidth, headline, caption, glowRadius;
    };
    static Metrics metrics(double size);
    // Room around the circle for the outer half of the stroke and the glow.
    static double overhang(double size);

    // Draws the gauge for the circle's square frame; shared with the benchmark.
    static void paint(QPainter& p, const QRectF& frame, const Values& values, double drawnValue, Look look, bool lite);
    // The two layers of it: track, glow and arc; then the headline and caption.
    // `track` false leaves the track out (drawn before, from paintTrack).
    static void paintDial(QPainter& p, const QRectF& frame, const QList<QColor>& colors, double drawnValue, Look look,
                          bool lite, bool zeroDot = true, bool track = true);
    static void paintTrack(QPainter& p, const QRectF& frame);
    // The two lines as laid out last, so a repaint with the same text does not lay it out again.
    struct TextCache {
        QStaticText head, caption;
        QFont headFont, captionFont;
        int dpi = 0;
    };
    static void paintText(QPainter& p, const QRectF& frame, const Values& values, TextCache* cache = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retarget(double from);
    void onLiteChanged(bool lite);
    QRectF circleFrame() const;

    struct DialKey {
        double size = -1, dpr = 0;
        QPointF offset;
        double value = 0;
        Look look = Look::gradient;
        bool lite = false, dark = false, zeroDot = true;
        QList<QColor> colors;
        bool operator==(const DialKey&) const = default;
    };

    struct TrackKey {
        double size = -1, dpr = 0;
        QPointF offset;
        Look look = Look::gradient;
        bool dark = false;
        bool operator==(const TrackKey&) const = default;
    };

    Values m_values;
    double m_drawn = 0;
    double m_from = 0;  // where the running animation started
    bool m_zeroDot = true;
    QImage m_dial;  // the last dial drawn, reused while its key holds
    DialKey m_dialKey;
    QImage m_track;  // the track alone, under every dial
    TrackKey m_trackKey;
    Motion* m_motion = nullptr;
    TextCache m_textCache;
};

using RingGauge = Ring;
