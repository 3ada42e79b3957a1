#include "ui/CardGrid.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

struct CountCase {
    double width;
    int cards;
    std::optional<int> columns;
    int expected;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.cards << " cards in " << c.width;
    if (c.columns) *os << ", columns " << *c.columns;
}

class CardGridCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(CardGridCount, ChoosesColumns) {
    const CountCase c = GetParam();
    EXPECT_EQ(CardGrid::count(c.width, c.cards, c.columns, 150, 12), c.expected)
        << "width " << c.width << ", " << c.cards << " cards";
}

// spacing 12, minWidth 150 throughout.
INSTANTIATE_TEST_SUITE_P(Table, CardGridCount,
                         ::testing::Values(CountCase{500, 6, {}, 3},   // fit = 512 / 162 -> 3
                                           CountCase{700, 6, {}, 3},   // fit 4, 4 does not divide 6, 3 does
                                           CountCase{700, 5, {}, 4},   // neither 3 nor 2 divides 5: last row short
                                           CountCase{700, 10, {}, 2},  // neither 4 nor 3 divides 10, 2 does
                                           CountCase{700, 8, {}, 4}, CountCase{520, 8, {}, 2},  // fit 3
                                           CountCase{520, 7, {}, 3},    // 7 is prime: rows of 3, 3, 1
                                           CountCase{100, 4, {}, 1},    // fit 0
                                           CountCase{312, 3, {}, 2},    // room for exactly two: 2 x 150 + 12
                                           CountCase{311.9, 3, {}, 1},  // just short of two
                                           CountCase{2000, 3, {}, 3},   // never more columns than cards
                                           CountCase{100, 6, 2, 2},     // a fixed count ignores the width
                                           CountCase{5000, 6, 2, 2}, CountCase{500, 2, 3, 2}, CountCase{500, 1, 3, 1},
                                           CountCase{500, 5, 0, 1}, CountCase{500, 5, -3, 1},
                                           CountCase{std::numeric_limits<double>::infinity(), 4, {}, 4},
                                           CountCase{std::nan(""), 4, {}, 4}));

TEST(CardGrid, ZeroPitchPutsAllCardsInOneRow) {
    EXPECT_EQ(CardGrid::count(300, 5, {}, 0, 0), 5);
    EXPECT_EQ(CardGrid::count(300, 5, {}, 10, -10), 5);
}

TEST(CardGrid, RowsAreConsecutiveRuns) {
    const auto r = CardGrid::rows(7, 3);
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0], (QList<int>{0, 1, 2}));
    EXPECT_EQ(r[1], (QList<int>{3, 4, 5}));
    EXPECT_EQ(r[2], (QList<int>{6}));
    EXPECT_TRUE(CardGrid::rows(0, 3).isEmpty());
}

TEST(CardGrid, ColumnWidthTakesTheGapsOff) {
    EXPECT_NEAR(CardGrid::columnWidth(500, 3, 12), 158.667, 0.001);
    EXPECT_DOUBLE_EQ(CardGrid::columnWidth(100, 1, 12), 100);
}

TEST(CardGrid, PlacesCardsRowByRowWithTheTallestHeight) {
    QWidget host;
    auto* grid = new CardGrid(std::nullopt, 150, 12, &host);
    QList<QWidget*> cards;
    for (int h : {80, 120, 60, 60, 60}) {
        QWidget* c = new QWidget(&host);
        c->setMinimumHeight(h);
        c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        grid->addWidget(c);
        cards.append(c);
    }
    // 700 wide: fit 4, five cards -> 4 columns, rows of 4 and 1.
    EXPECT_EQ(grid->heightForWidth(700), 120 + 12 + 60);
    grid->setGeometry(QRect(0, 0, 700, grid->heightForWidth(700)));
    const double colW = (700 - 3 * 12) / 4.0;  // 166
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 166, 120));
    EXPECT_EQ(cards[1]->geometry(), QRect(qRound(colW + 12), 0, 166, 120));
    EXPECT_EQ(cards[3]->geometry().left(), qRound(3 * (colW + 12)));
    // The short last row keeps the column width and starts at the left edge.
    EXPECT_EQ(cards[4]->geometry(), QRect(0, 132, 166, 60));
}

TEST(CardGrid, HiddenCardsTakeNoCell) {
    QWidget host;
    auto* grid = new CardGrid(std::nullopt, 150, 12, &host);
    QList<QWidget*> cards;
    for (int i = 0; i < 4; ++i) {
        QWidget* c = new QWidget(&host);
        c->setMinimumHeight(50);
        grid->addWidget(c);
        cards.append(c);
    }
    cards[1]->hide();
    // Three shown cards at 500 wide: one row of three.
    EXPECT_EQ(grid->heightForWidth(500), 50);
}

TEST(CardGrid, IdealSizeWithoutAWidth) {
    QWidget host;
    auto* grid = new CardGrid(2, 150, 12, &host);
    EXPECT_EQ(grid->sizeHint(), QSize(0, 0));  // no cards
    for (int i = 0; i < 3; ++i) {
        QWidget* c = new QWidget(&host);
        c->setMinimumHeight(40);
        grid->addWidget(c);
    }
    // Two columns: the ideal width is 2 x minWidth, two rows.
    EXPECT_EQ(grid->sizeHint(), QSize(300, 40 + 12 + 40));
}

}  // namespace
