#include "ui/MonitoringWidgets.h"

#include "ui/CardChrome.h"
#include "ui/Donut.h"
#include "ui/FocusRing.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"
#include "ui/ViewPaint.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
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

// ---- Tile

Tile::Tile(Page page, QWidget* parent)
    : GlassCard(pageTitle(page), pageIcon(page), pageTint(page), nullptr, parent), m_page(page) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    help(this, QStringLiteral("Open ") + pageTitle(page));
}

void Tile::keyPressEvent(QKeyEvent* e) {
    if (!FocusRing::activates(e)) return GlassCard::keyPressEvent(e);
    if (!e->isAutoRepeat()) emit clicked(m_page);
    e->accept();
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

GlassCard* donutCard(QWidget* parent, int legends, Donut*& donut, QList<Legend*>& legend) {
    GlassCard* usage = plainCard(parent);
    QHBoxLayout* row = hbox(28);
    donut = new Donut();
    donut->setSize(150);
    row->addWidget(donut, 0, Qt::AlignVCenter);
    QVBoxLayout* side = vbox(10);
    side->addStretch(1);
    for (int i = 0; i < legends; ++i) {
        legend.append(new Legend());
        side->addWidget(legend.last());
    }
    side->addStretch(1);
    row->addLayout(side, 1);
    usage->body()->addLayout(row);
    return usage;
}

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
