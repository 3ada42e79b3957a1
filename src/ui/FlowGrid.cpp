#include "ui/FlowGrid.h"

#include <algorithm>
#include <cmath>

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
