#pragma once
// Rows of equal-width columns for cards. Without a fixed count it takes as many
// columns as fit, but steps down to a count that divides the number of cards
// when the last row would otherwise be short, so a page of cards looks even.

#include <QLayout>
#include <QList>
#include <optional>

class CardGrid : public QLayout {
public:
    explicit CardGrid(QWidget* parent = nullptr);
    CardGrid(std::optional<int> columns, double minWidth, double spacing, QWidget* parent = nullptr);
    ~CardGrid() override;

    void setColumns(std::optional<int> columns);
    void setMinWidth(double minWidth);
    void setGridSpacing(double spacing);
    std::optional<int> columns() const { return m_columns; }
    double minWidth() const { return m_minWidth; }
    double gridSpacing() const { return m_spacing; }

    // Column count for n cards (n >= 1) in width w. An infinite or undefined
    // width, or a zero column pitch, lets every card sit in one row.
    static int count(double w, int n, std::optional<int> columns, double minWidth, double spacing);
    // Consecutive runs of k card indices in order; the last run may be short.
    static QList<QList<int>> rows(int n, int k);
    static double columnWidth(double w, int k, double spacing);

    // QLayout
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    struct Plan {
        int k = 1;
        double colW = 0;
        QList<QList<int>> rows;
        QList<int> heights;  // per row
        int total = 0;       // sum of heights plus the gaps between rows
    };
    Plan plan(double w) const;
    int cardHeight(int index, int width) const;

    QList<QLayoutItem*> m_items;
    std::optional<int> m_columns;
    double m_minWidth = 150;
    double m_spacing = 12;
};
