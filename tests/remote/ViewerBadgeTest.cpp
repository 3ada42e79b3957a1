#include "TestUtil.h"

#include "remote/screen/ViewerBadge.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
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

// A long name widens the badge to its sentence instead of cutting it short
// (where the compositor sizes the window by its hints, the cut is what shows).
TEST(ViewerBadge, IsSizedToTheWholeSentence) {
    auto& badge = ViewerBadge::shared();
    const QString name = QStringLiteral("Chk Phone of the Kitchen Counter");
    badge.show(name, [] {});
    auto* view = qobject_cast<ViewerBadgeView*>(badge.window());
    ASSERT_TRUE(view);
    if (QLayout* l = view->layout()) l->activate();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->text(), name + " is viewing this screen");
    EXPECT_EQ(view->shownText(), view->text()) << "not elided";
    EXPECT_GT(view->width(), ViewerBadgeView::baseSize.width());
    EXPECT_EQ(view->minimumSize(), view->maximumSize()) << "the size it asks for is the one it has";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LE(std::abs(view->x() + view->width() / 2 - (screen.x() + screen.width() / 2)), 1);

    // A short name again: back to the usual size, still centred.
    badge.show("Ben", [] {});
    EXPECT_EQ(view->size(), ViewerBadgeView::baseSize);
    EXPECT_LE(std::abs(view->x() + view->width() / 2 - (screen.x() + screen.width() / 2)), 1);
    badge.hide();
}
