#include "ui/CardGrid.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

CardGrid::CardGrid(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

CardGrid::CardGrid(std::optional<int> columns, double minWidth, double spacing, QWidget* parent)
    : QLayout(parent), m_columns(columns), m_minWidth(minWidth), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

CardGrid::~CardGrid() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void CardGrid::setColumns(std::optional<int> columns) {
    m_columns = columns;
    invalidate();
}

void CardGrid::setMinWidth(double minWidth) {
    m_minWidth = minWidth;
    invalidate();
}

void CardGrid::setGridSpacing(double spacing) {
    m_spacing = spacing;
    invalidate();
}

int CardGrid::count(double w, int n, std::optional<int> columns, double minWidth, double spacing) {
    if (n < 1) return 1;
    if (columns) {
        const int k = std::min(n, *columns);
        return k < 2 ? 1 : k;
    }
    const double pitch = minWidth + spacing;
    int fit = n;
    if (std::isfinite(w) && std::isfinite(pitch) && pitch > 0) {
        const double f = std::trunc((w + spacing) / pitch);
        fit = f >= n ? n : (f < 0 ? 0 : static_cast<int>(f));
    }
    int k0 = std::min(n, fit);
    if (k0 < 2) k0 = 1;
    if (n % k0 == 0) return k0;
    for (int d = k0 - 1; d >= 2; --d)
        if (n % d == 0) return d;
    return k0;
}

QList<QList<int>> CardGrid::rows(int n, int k) {
    QList<QList<int>> out;
    if (k < 1) k = 1;
    for (int i = 0; i < n; i += k) {
        QList<int> row;
        for (int j = i; j < std::min(n, i + k); ++j) row.append(j);
        out.append(row);
    }
    return out;
}

double CardGrid::columnWidth(double w, int k, double spacing) { return (w - (k - 1) * spacing) / k; }

void CardGrid::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

int CardGrid::count() const { return static_cast<int>(m_items.size()); }

QLayoutItem* CardGrid::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* CardGrid::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

// A card's ideal height for a column width, when nothing limits its height.
int CardGrid::cardHeight(int index, int width) const {
    QLayoutItem* item = m_items.at(index);
    const int h = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return std::max(h, item->minimumSize().height());
}

CardGrid::Plan CardGrid::plan(double w) const {
    Plan p;
    // Hidden cards take no cell.
    QList<int> shown;
    for (int i = 0; i < m_items.size(); ++i)
        if (!m_items.at(i)->isEmpty()) shown.append(i);
    const int n = static_cast<int>(shown.size());
    if (n == 0) return p;
    p.k = count(w, n, m_columns, m_minWidth, m_spacing);
    p.colW = std::max(0.0, columnWidth(w, p.k, m_spacing));
    for (const QList<int>& run : rows(n, p.k)) {
        QList<int> row;
        int h = 0;
        for (int j : run) {
            row.append(shown.at(j));
            h = std::max(h, cardHeight(shown.at(j), static_cast<int>(std::floor(p.colW))));
        }
        p.rows.append(row);
        p.heights.append(h);
    }
    double total = 0;
    for (int i = 0; i < p.heights.size(); ++i) total += p.heights.at(i) + (i > 0 ? m_spacing : 0);
    p.total = qRound(total);
    return p;
}

QSize CardGrid::sizeHint() const {
    const double w = (m_columns ? std::max(1, *m_columns) : 1) * m_minWidth;
    bool any = false;
    for (QLayoutItem* item : m_items) any = any || !item->isEmpty();
    if (!any) return {0, 0};
    const QMargins m = contentsMargins();
    return QSize(qRound(w), plan(w).total) + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize CardGrid::minimumSize() const {
    // One narrow column is always possible; its height comes from heightForWidth.
    int w = 0;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty()) w = std::max(w, item->minimumSize().width());
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), m.top() + m.bottom()};
}

int CardGrid::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return plan(width - m.left() - m.right()).total + m.top() + m.bottom();
}

void CardGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect r = rect.marginsRemoved(contentsMargins());
    const Plan p = plan(r.width());
    double y = r.top();
    for (int i = 0; i < p.rows.size(); ++i) {
        const int h = p.heights.at(i);
        const QList<int>& row = p.rows.at(i);
        for (int j = 0; j < row.size(); ++j) {
            // Round both edges so neighbouring cards never overlap or leave a one-pixel seam.
            const double x0 = r.left() + j * (p.colW + m_spacing);
            const int left = qRound(x0), right = qRound(x0 + p.colW);
            m_items.at(row.at(j))->setGeometry(QRect(left, qRound(y), right - left, h));
        }
        y += h + m_spacing;
    }
}
