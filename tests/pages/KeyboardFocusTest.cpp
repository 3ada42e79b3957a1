// The keyboard reaches every control: Tab walks them with a ring where the
// focus is, and Space or Enter acts on the focused one.

#include "PagesTestSupport.h"
#include "TestUtil.h"

#include "pages/MainWindow.h"
#include "ui/MonitoringWidgets.h"
#include "ui/SettingsWidgets.h"
#include "pages/Sidebar.h"
#include "platform/Defaults.h"
#include "ui/FocusRing.h"
#include "ui/Lang.h"
#include "ui/Looks.h"
#include "ui/Picker.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Pixels of the ring's colour in a picture of the ring over its control.
int accentPixels(QWidget* ring) {
    const QImage image = ring->grab().toImage();
    const QColor accent = Theme::accent();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            n += c.alpha() > 200 && std::abs(c.red() - accent.red()) < 30 &&
                 std::abs(c.green() - accent.green()) < 30 && std::abs(c.blue() - accent.blue()) < 30;
        }
    return n;
}

}  // namespace

TEST(KeyboardFocus, TabWalksTheControlsWithAVisibleRing) {
    resetDefaults();
    Lang::shared().setCode(QStringLiteral("en"));
    FocusRing& ring = FocusRing::shared();
    BlankStore store;
    MainWindow w(*store, Defaults::shared());
    w.show();
    settle();
    w.updateVisibility();
    settle();
    w.selectPage(Page::settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.transitionRunning(); }, 5000));
    settle();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 10000));
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(w.sidebar());
    w.sidebar()->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(ring.shownOn()) << "no ring before the keyboard is used";

    QSet<QString> reached;
    QWidget* first = nullptr;
    for (int step = 0; step < 80; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (focus == first) break;
        if (!first) first = focus;
        SCOPED_TRACE(std::string(focus->metaObject()->className()) + " " + focus->accessibleName().toStdString());
        reached.insert(QString::fromLatin1(focus->metaObject()->className()));
        if (qobject_cast<QLineEdit*>(focus)) {
            EXPECT_FALSE(ring.shownOn()) << "a text field shows its caret instead";
            continue;
        }
        ASSERT_EQ(ring.shownOn(), focus);
        ASSERT_TRUE(ring.ring());
        EXPECT_EQ(ring.ring()->geometry(), focus->rect());
        EXPECT_GT(accentPixels(ring.ring()), 2 * (focus->width() + focus->height()) / 2) << "a ring all round";
    }
    const QStringList seen(reached.cbegin(), reached.cend());
    for (const char* kind : {"Sidebar", "SwitchButton", "SegmentedControl", "LinkRow", "QComboBox", "QPushButton"})
        EXPECT_TRUE(reached.contains(QString::fromLatin1(kind)))
            << kind << " is reached with Tab; reached: " << seen.join(", ").toStdString();

    // A press of the mouse puts the ring away; a key brings it back.
    QWidget* focus = QApplication::focusWidget();
    QTest::mousePress(w.sidebar(), Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseRelease(w.sidebar(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_FALSE(ring.shownOn());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift);
    EXPECT_EQ(ring.shownOn(), QApplication::focusWidget());
    Q_UNUSED(focus);
    resetDefaults();
}

// Space and Enter act on the focused control as a click would.
TEST(KeyboardFocus, SpaceAndEnterActOnTheFocusedControl) {
    resetDefaults();
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(int(key));
        QWidget host;
        auto* button = new SwitchButton(&host);
        auto* tile = new PagePieces::Tile(Page::cpu, &host);
        auto* link = new LinkRow("link", "Contact", QUrl("https://example.invalid/"), "example", &host);
        auto* sidebar = new Sidebar(&host);
        auto* segments = new SegmentedControl(&host);
        segments->addSegment("A");
        segments->addSegment("B");
        segments->setCurrentIndex(1);
        int opened = 0;
        link->setOpener([&](const QUrl&) { ++opened; });
        host.show();
        QSignalSpy toggled(button, &QAbstractButton::toggled);
        QSignalSpy tileClicked(tile, &PagePieces::Tile::clicked);
        QSignalSpy chosen(sidebar, &Sidebar::pageChosen);
        QSignalSpy segment(segments, &SegmentedControl::activated);
        for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(tile), static_cast<QWidget*>(link),
                           static_cast<QWidget*>(sidebar), static_cast<QWidget*>(segments)}) {
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << w->metaObject()->className();
            QTest::keyClick(w, key);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return toggled.count() == 1; }, 5000)) << "the switch turned";
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(tileClicked.count(), 1);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(chosen.count(), 1);
        EXPECT_EQ(segment.count(), 1);
        ASSERT_EQ(segment.count(), 1);
        EXPECT_EQ(segment.first().first().toInt(), 1);
    }
}
