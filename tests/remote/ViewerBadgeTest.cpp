#include "TestUtil.h"

#include "remote/screen/ViewerBadge.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

TEST(ViewerBadge, OneFloatingWindowThatNeverTakesFocusAtTheTopCentre) {
    auto& badge = ViewerBadge::shared();
    badge.hide();  // hiding while hidden does nothing
    EXPECT_FALSE(badge.window());
    int disconnects = 0;
    badge.show("Ana", [&] { ++disconnects; });
    QWidget* w = badge.window();
    ASSERT_TRUE(w);
    badge.show("Ben", [&] { ++disconnects; });
    EXPECT_EQ(badge.window(), w) << "a second show keeps the window and renames it";
    auto* view = qobject_cast<ViewerBadgeView*>(w);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->text(), "Ben is viewing this screen");

    const Qt::WindowFlags f = w->windowFlags();
    EXPECT_TRUE(f & Qt::FramelessWindowHint);
    EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(w->size(), QSize(330, 40));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w->x() + w->width() / 2, screen.x() + screen.width() / 2);
    EXPECT_EQ(w->y(), screen.top() + 40);

    auto* button = w->findChild<QPushButton*>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    button->click();
    EXPECT_EQ(disconnects, 1);
    badge.hide();
    EXPECT_FALSE(badge.window());
}

TEST(ViewerBadge, WithoutANameAPhoneIsViewing) {
    ViewerBadgeView view;
    view.setViewer(QString());
    EXPECT_EQ(view.text(), "A phone is viewing this screen");
}
