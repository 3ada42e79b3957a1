// The main window as the application builds it, every page in turn, grabbed
// offscreen: wherever no card, row or control is drawn, the page background
// shows through. A container that fills itself (Qt turns that on for a
// scroll area's widget) would lay an opaque strip over it.

#include "EmptyStore.h"
#include "TestUtil.h"

#include "app/Wiring.h"
#include "metrics/Page.h"
#include "pages/MainWindow.h"
#include "ui/PageHost.h"
#include "ui/PageView.h"
#include "platform/Defaults.h"
#include "remote/RemoteService.h"
#include "ui/Aurora.h"
#include "ui/Looks.h"
#include "ui/Theme.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

// Widgets that draw nothing of their own: plain containers and scroll areas,
// and the page body's own widget, which must not paint a background either.
bool drawsNothing(const QWidget* w) {
    return w->metaObject() == &QWidget::staticMetaObject || qobject_cast<const QAbstractScrollArea*>(w) ||
           qobject_cast<const PageView*>(w);
}

// Whether only containers lie between the point's widget and the background.
bool backgroundShows(const QWidget* background, const QWidget* hit) {
    for (const QWidget* w = hit; w && w != background; w = w->parentWidget())
        if (!drawsNothing(w)) return false;
    return true;
}

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace

TEST(WindowComposition, EveryPageLetsTheBackgroundShowBetweenItsCards) {
    resetDefaults();
    EmptyStore es;
    RemoteService remote(*es, Defaults::shared(), ScreenBackend::x11());
    Wiring::connectSubsystems(remote);
    const Look lookBefore = LookStore::shared().look();
    const bool darkBefore = Theme::isDark();

    for (const Look look : {Look::gradient, Look::flat})
        for (const bool dark : {false, true})
            for (const Page page : allPages) {
                SCOPED_TRACE(pageTitle(page).toStdString() + (look == Look::flat ? " flat" : " gradient") +
                             (dark ? " dark" : " light"));
                LookStore::shared().setLook(look);
                Theme::setDark(dark);
                Defaults::shared().set(Settings::Key::StartPage, pageTitle(page));
                MainWindow window(*es, Defaults::shared());
                window.resize(1020, 720);
                window.show();
                settle();
                window.updateVisibility();
                settle();
                ASSERT_EQ(window.page(), page);
                ASSERT_NE(window.pageBody(), nullptr);

                auto* aurora = window.findChild<Aurora*>();
                ASSERT_NE(aurora, nullptr);
                const QImage shot = window.grab().toImage();
                // The background alone, without anything on it.
                QPixmap alone(aurora->size());
                alone.fill(Qt::transparent);
                aurora->render(&alone, QPoint(), QRegion(), QWidget::RenderFlags());
                const QImage background = alone.toImage();

                int seen = 0, covered = 0;
                QPoint first;
                const QRect area = aurora->rect();
                for (int y = area.top(); y <= area.bottom(); y += 3)
                    for (int x = area.left(); x <= area.right(); x += 3) {
                        const QPoint at(x, y);
                        if (!backgroundShows(aurora, aurora->childAt(at))) continue;
                        ++seen;
                        const QPoint inWindow = aurora->mapTo(&window, at);
                        if (near(shot.pixel(inWindow), background.pixel(at))) continue;
                        if (covered++ == 0) first = at;
                    }
                EXPECT_GT(seen, 1000) << "too little background to look at";
                EXPECT_EQ(covered, 0) << "first at " << first.x() << "," << first.y() << " in the page's background: "
                                      << Theme::hexName(QColor(shot.pixel(aurora->mapTo(&window, first)))).toStdString()
                                      << " instead of "
                                      << Theme::hexName(QColor(background.pixel(first))).toStdString();
                window.hide();
                settle();
            }

    LookStore::shared().setLook(lookBefore);
    Theme::setDark(darkBefore);
    PageHost::shared().clear();
    resetDefaults();
}
