#pragma once
// The chrome every page and card is framed in: cards (GlassCard), the window
// background (Aurora), the page badge (IconBadge), the status dot (PulseDot)
// and the page header with its panel switch (PageHeader, ModuleToggle).
// Each has a flat and a gradient rendering, chosen by the look in force while
// it paints. This header gathers them and holds what they share.

#include "ui/Aurora.h"
#include "ui/GlassCard.h"
#include "ui/IconBadge.h"
#include "ui/PageHeader.h"
#include "ui/PulseDot.h"
#include "ui/ViewPaint.h"

#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>

namespace Chrome {

// Text sizes of the chrome in logical pixels (the platform's points).
inline constexpr qreal captionSize = 10;
inline constexpr qreal calloutSize = 12;
inline constexpr qreal largeTitleSize = 26;

// The interface font at a pixel size (fractions kept) and weight.
QFont font(qreal px, QFont::Weight weight = QFont::Normal);
// A visible text in the interface language (read when the view is made).
QString text(const QString& english);
// A named symbol centred in rect; unknown or empty names draw nothing.
void symbol(QPainter& p, const QRectF& rect, const QString& name, const QColor& color);

// A switch in its track: accent when on, the knob at the on or off end, a
// shade for hover and press, half opacity when disabled, and a focus ring.
// `knobInset` is the gap between the knob and the track's edge.
struct SwitchLook {
    bool on = false, hover = false, down = false, enabled = true, focus = false;
};
void paintSwitch(QPainter& p, const QRectF& track, const SwitchLook& look, qreal knobInset);

}  // namespace Chrome

// One line of text painted in a colour resolved at every paint, so it follows
// the appearance without being rebuilt. Shows its text verbatim (no markup).
class ChromeText : public QWidget {
    Q_OBJECT
public:
    ChromeText(const QString& shown, const QFont& font, std::function<QColor()> color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& shown);
    // Elided with "…" when narrower than its text (one line at most).
    void setElide(bool elide);
    // Announced to assistive technology as a heading rather than a label.
    void setHeading(bool heading);
    bool isHeading() const { return m_heading; }
    // Distance from the top edge to the text's baseline.
    qreal baseline() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    std::function<QColor()> m_color;
    bool m_elide = false;
    bool m_heading = false;
    ViewPaint::FitMemo m_fit;
};
