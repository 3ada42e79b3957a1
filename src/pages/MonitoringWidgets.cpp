#include "pages/MonitoringWidgets.h"

#include "ui/CardChrome.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace PagePieces {

// ---- LineRow

LineRow::LineRow(QWidget* parent) : KV(parent) {}

void LineRow::setLine(const PageModel::Line& line) {
    setVerbatim(line.plain ? Verbatim::value : Verbatim::none);
    setKey(line.k);
    setIcon(line.icon);
    setValue(line.v);
}

// ---- NameBar

NameBar::NameBar(QWidget* parent) : GlowBar(parent) {}

void NameBar::setBar(const PageModel::Bar& bar) {
    setPlainLabel(bar.plain);
    setLabel(bar.label);
    if (bar.colors != values().colors) setColors(bar.colors);
    if (bar.text != values().text) setText(bar.text);
    setValue(bar.value);
}

// ---- FlowGrid

FlowGrid::FlowGrid(double minWidth, double columnSpacing, double rowSpacing, QWidget* parent)
    : QLayout(parent), m_minWidth(minWidth), m_hSpacing(columnSpacing), m_vSpacing(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowGrid::~FlowGrid() {
    while (!m_items.isEmpty()) delete m_items.takeFirst();
}

int FlowGrid::columns(double width, double minWidth, double spacing) {
    if (!(width > 0) || !(minWidth > 0)) return 1;
    return std::max(1, int(std::floor((width + spacing) / (minWidth + spacing))));
}

void FlowGrid::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowGrid::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

QSize FlowGrid::sizeHint() const {
    const int w = int(m_minWidth * 2 + m_hSpacing);
    return {w, heightForWidth(w)};
}

// The height follows the width (heightForWidth); a minimum taken at the
// narrowest width would hold a wide page open at its one-column height.
QSize FlowGrid::minimumSize() const { return {int(m_minWidth), 0}; }

int FlowGrid::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), false); }

void FlowGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int FlowGrid::doLayout(const QRect& rect, bool apply) const {
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty()) shown.append(item);
    if (shown.isEmpty()) return 0;
    const int k = columns(rect.width(), m_minWidth, m_hSpacing);
    const double colW = (rect.width() - (k - 1) * m_hSpacing) / k;
    double y = rect.top();
    for (int start = 0; start < shown.size(); start += k) {
        int rowH = 0;
        for (int i = start; i < std::min<int>(start + k, shown.size()); ++i) {
            QLayoutItem* it = shown[i];
            rowH = std::max(rowH, it->hasHeightForWidth() ? it->heightForWidth(int(colW)) : it->sizeHint().height());
        }
        if (apply)
            for (int i = start; i < std::min<int>(start + k, shown.size()); ++i) {
                const double x = rect.left() + (i - start) * (colW + m_hSpacing);
                shown[i]->setGeometry(QRect(int(std::round(x)), int(std::round(y)), int(colW), rowH));
            }
        y += rowH + m_vSpacing;
    }
    return int(std::ceil(y - m_vSpacing - rect.top()));
}

// ---- Tile

Tile::Tile(Page page, QWidget* parent)
    : GlassCard(pageTitle(page), pageIcon(page), pageTint(page), nullptr, parent), m_page(page) {
    setCursor(Qt::PointingHandCursor);
    help(this, QStringLiteral("Open ") + pageTitle(page));
}

void Tile::mousePressEvent(QMouseEvent* e) {
    m_pressed = e->button() == Qt::LeftButton;
    e->accept();
}

void Tile::mouseReleaseEvent(QMouseEvent* e) {
    const bool click = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    if (click) emit clicked(m_page);
    e->accept();
}

// ---- helpers

GlassCard* card(const QString& title, const QString& symbol, const QColor& tint, QWidget* parent) {
    return new GlassCard(title, symbol, tint, nullptr, parent);
}

GlassCard* plainCard(QWidget* parent) { return new GlassCard(QString(), QString(), Qt::white, nullptr, parent); }

QHBoxLayout* hbox(int spacing, QWidget* host) {
    auto* l = new QHBoxLayout(host);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QVBoxLayout* vbox(int spacing, QWidget* host) {
    auto* l = new QVBoxLayout(host);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

QWidget* hostFor(QLayout* layout, QWidget* parent) {
    auto* w = new QWidget(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    w->setLayout(layout);
    return w;
}

ChromeText* text(const QString& shown, const QFont& font, std::function<QColor()> color, QWidget* parent) {
    return new ChromeText(shown, font, std::move(color), parent);
}

std::function<QColor()> primaryColor() {
    return [] { return ViewPaint::primary(); };
}

std::function<QColor()> secondaryColor() {
    return [] { return ViewPaint::secondary(); };
}

void syncLines(QList<LineRow*>& rows, const QVector<PageModel::Line>& lines, QBoxLayout* layout, QWidget* parent) {
    while (rows.size() < lines.size()) {
        auto* row = new LineRow(parent);
        layout->addWidget(row);
        rows.append(row);
    }
    while (rows.size() > lines.size()) delete rows.takeLast();
    for (int i = 0; i < lines.size(); ++i) rows[i]->setLine(lines[i]);
}

}  // namespace PagePieces
