// Where the main window goes on the screens there are.

#include "pages/WindowFrame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using WindowFrame::Place;

namespace {
const QSize kMinimum(900, 620);
const QMargins kTitle(0, 30, 0, 0);         // a title bar of 30 pixels
const QRect kLaptop(0, 22, 1280, 698);      // 1280 x 720 under a 22-pixel panel
const QRect kMonitor(1280, 0, 1920, 1080);  // a second screen to the right
const QRect kBig(0, 0, 2560, 1400);
}  // namespace

TEST(WindowFrame, DefaultSizeFitsTheWorkArea) {
    struct Case {
        const char* name;
        QRect area;
        QMargins decoration;
        QSize want;
    } cases[] = {
        {"a large screen: the preferred size", kBig, kTitle, {1020, 720}},
        {"720 high under a panel: the height that is left", kLaptop, kTitle, {1020, 668}},
        {"no decoration known", kLaptop, {}, {1020, 698}},
        {"smaller than the minimum: the area", QRect(0, 0, 800, 600), kTitle, {800, 570}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowFrame::defaultSize({1020, 720}, kMinimum, c.area, c.decoration), c.want);
    }
}

TEST(WindowFrame, ARememberedPlaceComesBackInsideTodaysScreens) {
    struct Case {
        const char* name;
        Place saved;
        QList<QRect> areas;
        Place want;
    } cases[] = {
        {"where it was", {{100, 60}, {1000, 640}}, {kBig}, {{100, 60}, {1000, 640}}},
        {"on the second screen", {{1500, 100}, {1000, 700}}, {kLaptop, kMonitor}, {{1500, 100}, {1000, 700}}},
        {"the second screen is gone", {{1500, 100}, {1000, 700}}, {kLaptop}, {{280, 22}, {1000, 668}}},
        {"mostly on the second screen", {{1000, 100}, {1000, 700}}, {kLaptop, kMonitor}, {{1280, 100}, {1000, 700}}},
        {"above the work area: under the panel", {{50, 0}, {950, 640}}, {kLaptop}, {{50, 22}, {950, 640}}},
        {"off to the bottom right", {{5000, 4000}, {1000, 640}}, {kBig}, {{1560, 730}, {1000, 640}}},
        {"off to the top left", {{-3000, -200}, {1000, 640}}, {kLaptop}, {{0, 22}, {1000, 640}}},
        {"larger than the screen now", {{0, 0}, {2400, 1300}}, {kLaptop}, {{0, 22}, {1280, 668}}},
        {"smaller than the minimum", {{10, 30}, {400, 300}}, {kBig}, {{10, 30}, {900, 620}}},
        {"no screens", {{5000, 4000}, {1000, 640}}, {}, {{5000, 4000}, {1000, 640}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Place got = WindowFrame::fit(c.saved, c.areas, kMinimum, kTitle);
        EXPECT_EQ(got.pos, c.want.pos);
        EXPECT_EQ(got.size, c.want.size);
        if (!c.areas.isEmpty()) {
            const QRect frame(got.pos, got.size.grownBy(kTitle));
            bool inside = false;
            for (const QRect& a : c.areas) inside = inside || a.contains(frame);
            EXPECT_TRUE(inside) << "the whole frame, title bar included, on one screen";
        }
    }
}

TEST(WindowFrame, SettingsFormRoundTripsAndRejectsOtherValues) {
    const Place p{{-40, 25}, {1000, 650}};
    EXPECT_EQ(WindowFrame::toJson(p), QJsonValue(QJsonArray{-40, 25, 1000, 650}));
    EXPECT_EQ(WindowFrame::fromJson(WindowFrame::toJson(p)), p);
    const QJsonValue bad[] = {
        QJsonValue(),
        QJsonValue(QJsonArray{}),
        QJsonValue(QJsonArray{1, 2, 3}),
        QJsonValue(QJsonArray{1, 2, 3, 4, 5}),
        QJsonValue(QJsonArray{1, 2, 0, 600}),  // no width
        QJsonValue(QJsonArray{1, 2, 800, -600}),
        QJsonValue(QJsonArray{"1", 2, 800, 600}),
        QJsonValue(QJsonArray{1.5, 2, 800, 600}),
        QJsonValue(QJsonArray{1e300, 2, 800, 600}),
        QJsonValue(QStringLiteral("1,2,800,600")),
    };
    for (const QJsonValue& v : bad) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_FALSE(WindowFrame::fromJson(v).has_value());
    }
}
