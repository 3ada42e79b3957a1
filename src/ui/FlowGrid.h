#pragma once
// A grid of equal columns for keyed lists (cores, sensors) and small cards:
// as many columns as fit at a minimum width, filled row by row; the last row
// may be short. Hidden items take no cell. Unlike CardGrid it never steps the
// column count down to even out the last row.

#include <QLayout>
#include <QList>

class FlowGrid : public QLayout {
public:
    FlowGrid(double minWidth, double columnSpacing, double rowSpacing, QWidget* parent = nullptr);
    ~FlowGrid() override;

    static int columns(double width, double minWidth, double spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    int doLayout(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> m_items;
    double m_minWidth, m_hSpacing, m_vSpacing;
};
