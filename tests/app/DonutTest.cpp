#include "ui/Donut.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <numeric>

TEST(Donut, SectorsFollowTheValuesWithAHairlineForEmptyParts) {
    using Part = Donut::Part;
    struct Case {
        QVector<double> values;
        QVector<double> spans;
    };
    const Case cases[] = {
        {{1, 1, 2}, {90, 90, 180}},
        {{0, 0, 0, 0}, {90, 90, 90, 90}},  // all empty: equal sectors
        {{3, 0}, {360 * 3 / 3.0001, 360 * 0.0001 / 3.0001}},
        {{std::nan(""), 1}, {360 * 0.0001 / 1.0001, 360 / 1.0001}},
    };
    for (const Case& c : cases) {
        QVector<Part> parts;
        for (double v : c.values) parts.push_back({QString::number(parts.size()), v, Qt::red});
        const QVector<double> spans = Donut::spans(Donut::plotted(parts));
        ASSERT_EQ(spans.size(), c.spans.size());
        for (int i = 0; i < spans.size(); ++i) EXPECT_NEAR(spans[i], c.spans[i], 1e-9);
        EXPECT_NEAR(std::accumulate(spans.begin(), spans.end(), 0.0), 360, 1e-9);
    }
    EXPECT_DOUBLE_EQ(Donut::centerFontSize(150), 30);
}

TEST(Donut, DrawsEveryPartInItsColourInsideItsSquare) {
    Donut::Values v{{{"App", 1, Qt::blue}, {"Free", 3, Qt::green}, {"Zero", 0, Qt::red}}, "25%", "", 100};
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        Donut::paint(p, QRectF(10, 10, 100, 100), v, Donut::plotted(v.parts));
    }
    // Clockwise from twelve o'clock: App's quarter on the upper right, Free round the rest.
    EXPECT_EQ(image.pixelColor(60 + 30, 60 - 30).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(image.pixelColor(60 - 43, 60).rgb(), QColor(Qt::green).rgb());
    // The hole and the outside stay empty.
    EXPECT_EQ(qAlpha(image.pixel(60 + 21, 60 + 21)), 0);
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
    Donut d(v.parts, v.center, v.sub, v.size);
    EXPECT_EQ(d.sizeHint(), QSize(100, 100));
}
