#pragma once
// Small widgets the monitoring pages share on top of the interface kit: rows
// and bars bound to the page models (a machine's name in them is shown
// verbatim by the kit), an adaptive grid, a clickable tile, and layout helpers.

#include "metrics/Page.h"
#include "ui/PageLines.h"
#include "ui/Bars.h"
#include "ui/FlowGrid.h"
#include "ui/GlassCard.h"
#include "ui/ValueRows.h"

#include <QLayout>
#include <QList>
#include <functional>

class ChromeText;
class Donut;
class Legend;
class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace PagePieces {

// A KV row bound to a model line: the key in the interface language; the
// value too, unless the line is plain, when the kit shows it verbatim.
class LineRow : public KV {
    Q_OBJECT
public:
    explicit LineRow(QWidget* parent = nullptr);
    void setLine(const PageModel::Line& line);
    bool plain() const { return isVerbatim(verbatim(), Verbatim::value); }
};

// A GlowBar bound to a model bar; a plain label (a sensor's name) is shown verbatim.
class NameBar : public GlowBar {
    Q_OBJECT
public:
    explicit NameBar(QWidget* parent = nullptr);
    void setBar(const PageModel::Bar& bar);
    bool plain() const { return values().plainLabel; }
};

// A card that opens a page when clicked (the Dashboard's tiles).
class Tile : public GlassCard {
    Q_OBJECT
public:
    Tile(Page page, QWidget* parent = nullptr);
    Page page() const { return m_page; }

signals:
    void clicked(Page page);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    Page m_page;
    bool m_pressed = false;
};

// A card with a caption, the page views' common frame: title and symbol as
// the page's text gives them (translated), and a tint.
GlassCard* card(const QString& title, const QString& symbol, const QColor& tint, QWidget* parent = nullptr);
// A card without caption, tinted white.
GlassCard* plainCard(QWidget* parent = nullptr);
// A plain card with a 150-point donut and `legends` legend rows beside it
// (the RAM and Disk usage cards).
GlassCard* donutCard(QWidget* parent, int legends, Donut*& donut, QList<Legend*>& legend);

QHBoxLayout* hbox(int spacing, QWidget* host = nullptr);
QVBoxLayout* vbox(int spacing, QWidget* host = nullptr);
// A widget holding the given layout (margins 0).
QWidget* hostFor(QLayout* layout, QWidget* parent = nullptr);

// A one-line text in a colour resolved at paint time. `shown` is displayed as
// given: callers pass L(...) for our own words.
ChromeText* text(const QString& shown, const QFont& font, std::function<QColor()> color, QWidget* parent = nullptr);
std::function<QColor()> primaryColor();
std::function<QColor()> secondaryColor();

// Keeps a list of row widgets in step with a list of lines: grows or shrinks
// it at the end of the layout, then sets each row.
void syncLines(QList<LineRow*>& rows, const QVector<PageModel::Line>& lines, QBoxLayout* layout, QWidget* parent);

}  // namespace PagePieces
