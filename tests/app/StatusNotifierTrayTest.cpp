// The tray items on a D-Bus tray: a private session bus with a watcher and
// host of the test's own, read the way a panel reads them.

#include "DBusTestSupport.h"
#include "StoreTestAccess.h"
#include "TrayTestSupport.h"
#include "TestUtil.h"

#include "app/Popover.h"
#include "app/StatusBarController.h"
#include "app/StatusImages.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "platform/StatusNotifierItem.h"

#include <QCursor>
#include <QDBusArgument>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace dbustest;

namespace {

const QString kItemIface = "org.kde.StatusNotifierItem";
const QString kItemPath = "/StatusNotifierItem";

class SniTray : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        desktop().setCurrentDesktopForTesting(QString("KDE"));
        desktop().setColorSchemeForTesting(2);
        client = QDBusConnection::connectToBus(bus.address(), "sni-app-client");
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        controller.reset();
        QCoreApplication::processEvents();
        desktop().setBusForTesting(std::nullopt);
        desktop().setCurrentDesktopForTesting(std::nullopt);
        desktop().setColorSchemeForTesting(0);
        watcher.reset();
        QDBusConnection::disconnectFromBus("sni-app-client");
        resetDefaults();
    }
    static LinuxDesktop& desktop() { return LinuxDesktop::instance(); }

    // The watcher first, then Vorla: as on a desktop whose panel is up.
    void startTray(bool host) {
        watcher = std::make_unique<FakeWatcher>(bus.address(), host);
        ASSERT_TRUE(watcher->ok);
        desktop().setBusForTesting(bus.address());
    }
    StatusBarController& start() {
        controller = std::make_unique<StatusBarController>(*store, Defaults::shared(), true);
        return *controller;
    }
    bool registrations(int n) {
        return waitFor([&] { return watcher->registrations().size() == n; });
    }
    QVariant prop(const QString& service, const QString& name) {
        return property(client, service, kItemPath, kItemIface, name);
    }
    // The service of the item with this Id, as the host finds it.
    QString serviceOf(const QString& id) {
        for (const auto& r : watcher->registrations())
            if (prop(r.service, "Id").toString() == id) return r.service;
        return {};
    }
    bool invoke(const QString& service, const QString& method, const QVariantList& args) {
        QDBusMessage msg = QDBusMessage::createMethodCall(service, kItemPath, kItemIface, method);
        msg.setArguments(args);
        return busCall(client, msg).type() == QDBusMessage::ReplyMessage;
    }

    PrivateBus bus;
    QDBusConnection client{QString()};
    std::unique_ptr<FakeWatcher> watcher;
    EmptyStore store;
    std::unique_ptr<StatusBarController> controller;
};

// The lightness of the most opaque pixels of the rendering of `px` pixels.
int inkLightness(const SniImageVector& images, int px) {
    for (const SniImage& image : images) {
        if (image.width != px) continue;
        const QImage decoded = StatusNotifierItem::fromSniImage(image);
        QColor best(Qt::transparent);
        for (int y = 0; y < decoded.height(); ++y)
            for (int x = 0; x < decoded.width(); ++x) {
                const QColor c = QColor::fromRgba(decoded.pixel(x, y));
                if (c.alpha() > best.alpha()) best = c;
            }
        return best.lightness();
    }
    return -1;
}

}  // namespace

TEST_F(SniTray, EveryItemRegistersWithItsOwnIdTitleIconsAndTooltip) {
    startTray(true);
    Defaults::shared().set("mod.cpu", true);
    Defaults::shared().set("mod.ram", true);
    StatusBarController& bar = start();
    ASSERT_TRUE(registrations(3));

    struct Want {
        const char* id;
        const char* title;
        const char* tip;
    } wants[] = {{"vorla-overview", "Vorla Overview", ""},
                 {"vorla-cpu", "Vorla CPU", "CPU 0%"},
                 {"vorla-ram", "Vorla RAM", "RAM 0%"}};
    QSet<QString> services, senders;
    for (const auto& r : watcher->registrations()) {
        services << r.service;
        senders << r.sender;
        EXPECT_TRUE(
            r.service.startsWith(QString("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())))
            << r.service.toStdString();
    }
    EXPECT_EQ(services.size(), 3);
    EXPECT_EQ(senders.size(), 3) << "each item on a connection of its own";

    for (const Want& w : wants) {
        SCOPED_TRACE(w.id);
        const QString service = serviceOf(w.id);
        ASSERT_FALSE(service.isEmpty());
        EXPECT_EQ(prop(service, "Title").toString(), w.title);
        EXPECT_EQ(prop(service, "Status").toString(), "Active");
        EXPECT_EQ(prop(service, "Category").toString(), "ApplicationStatus");
        EXPECT_FALSE(prop(service, "ItemIsMenu").toBool());
        EXPECT_EQ(sniToolTip(prop(service, "ToolTip")).title, w.tip);

        // A rendering for each size hosts use, each drawn for its size.
        const SniImageVector icon = sniImages(prop(service, "IconPixmap"));
        QList<int> sizes;
        for (const SniImage& image : icon) {
            sizes << image.width;
            EXPECT_EQ(image.height, image.width);
            ASSERT_EQ(image.bytes.size(), image.width * image.height * 4);
            const QImage decoded = StatusNotifierItem::fromSniImage(image);
            int opaque = 0;
            for (int y = 0; y < decoded.height(); ++y)
                for (int x = 0; x < decoded.width(); ++x) opaque += qAlpha(decoded.pixel(x, y)) > 200;
            EXPECT_GT(opaque, image.width) << image.width;
        }
        EXPECT_EQ(sizes, QList<int>({16, 22, 24, 32, 48}));
    }

    EXPECT_EQ(bar.item(Page::cpu)->presenter(), StatusItem::Presenter::dbus);
    EXPECT_EQ(bar.item(Page::cpu)->trayIcon(), nullptr);

    // The tooltip follows the store.
    StoreTestAccess(*store).cpu.total = 0.5;
    bar.refresh();
    const QString cpu = serviceOf("vorla-cpu");
    EXPECT_TRUE(waitFor([&] { return sniToolTip(prop(cpu, "ToolTip")).title == "CPU 50%"; }));
}

TEST_F(SniTray, ActivateOpensThePopoverWhereTheHostSays) {
    startTray(true);
    Defaults::shared().set("mod.cpu", true);
    StatusBarController& bar = start();
    ASSERT_TRUE(registrations(2));
    QSignalSpy opened(&bar, &StatusBarController::popoverOpened);

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint click = screen->geometry().topLeft() + QPoint(screen->geometry().width() - 40, 6);
    ASSERT_TRUE(invoke(serviceOf("vorla-cpu"), "Activate", {click.x(), click.y()}));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    EXPECT_TRUE(bar.popoverShown());
    EXPECT_EQ(bar.current(), Page::cpu);
    EXPECT_EQ(bar.popover().anchor(), QRect(click, QSize(1, 1)));
    EXPECT_EQ(bar.popover().geometry(), Popover::placement(QRect(click, QSize(1, 1)), bar.popover().size(),
                                                           screen->geometry(), screen->availableGeometry()));

    // A right click on the overview item switches the popover to it, at its own position.
    const QPoint other = click - QPoint(60, 0);
    ASSERT_TRUE(invoke(serviceOf("vorla-overview"), "ContextMenu", {other.x(), other.y()}));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 2; }));
    EXPECT_FALSE(bar.current().has_value());
    EXPECT_EQ(bar.popover().anchor(), QRect(other, QSize(1, 1)));
    bar.popover().performClose();
}

// waybar gives Activate the click's place on the icon it drew: the popover
// then opens at the pointer, which is on the icon, not at the screen's corner.
TEST_F(SniTray, ActivateWithPointsOnTheIconOpensThePopoverAtThePointer) {
    startTray(true);
    StatusBarController& bar = start();
    ASSERT_TRUE(registrations(1));
    QSignalSpy opened(&bar, &StatusBarController::popoverOpened);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QPoint pointer = screen->geometry().topLeft() + QPoint(screen->geometry().width() - 30, 12);
    QCursor::setPos(pointer);
    ASSERT_EQ(QCursor::pos(), pointer) << "this platform cannot place the pointer";

    const QList<QPoint> onIcon = {{11, 13}, {8, 15}, {47, 47}};
    for (const QPoint& at : onIcon) {
        SCOPED_TRACE(QStringLiteral("Activate(%1, %2)").arg(at.x()).arg(at.y()).toStdString());
        ASSERT_TRUE(invoke(serviceOf("vorla-overview"), "Activate", {at.x(), at.y()}));
        ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
        // As if the host had said the click was where the pointer is.
        EXPECT_EQ(bar.popover().anchor(), QRect(pointer, QSize(1, 1)));
        EXPECT_EQ(bar.popover().geometry(), Popover::placement(QRect(pointer, QSize(1, 1)), bar.popover().size(),
                                                               screen->geometry(), screen->availableGeometry()));
        EXPECT_GT(bar.popover().geometry().top(), pointer.y()) << "not below the icon";
        bar.popover().performClose();
        opened.clear();
        QTest::qWait(400);  // a click this soon after a close is the press that closed it
    }
    // Just past the largest icon it hands out, a point is the screen's.
    ASSERT_TRUE(invoke(serviceOf("vorla-overview"), "Activate", {60, 12}));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    EXPECT_EQ(bar.popover().anchor(), QRect(QPoint(60, 12), QSize(1, 1)));
    bar.popover().performClose();
}

TEST_F(SniTray, ItemsRegisterAgainWhenTheWatcherComesBackAndLeaveWithTheirSetting) {
    startTray(true);
    Defaults::shared().set("mod.gpu", true);
    start();
    ASSERT_TRUE(registrations(2));

    watcher->restart();
    ASSERT_TRUE(registrations(2));
    EXPECT_FALSE(serviceOf("vorla-gpu").isEmpty());

    const QString gpu = serviceOf("vorla-gpu");
    Defaults::shared().set("mod.gpu", false);
    EXPECT_TRUE(waitFor([&] { return !client.interface()->isServiceRegistered(gpu).value(); }));
}

TEST_F(SniTray, WithoutAHostTheItemsUseTheXEmbedTrayUntilOneComes) {
    startTray(false);
    StatusBarController& bar = start();
    ASSERT_TRUE(waitFor([&] { return bar.overviewItem()->presenter() != StatusItem::Presenter::none; }));
    EXPECT_EQ(bar.overviewItem()->presenter(), StatusItem::Presenter::xembed);
    EXPECT_NE(bar.overviewItem()->trayIcon(), nullptr);
    // Shown through XEmbed, an item has no D-Bus item at all: nothing more can
    // reach the watcher later.
    EXPECT_TRUE(watcher->registrations().isEmpty());

    // A panel that starts later takes the items over.
    watcher->setHostRegistered(true);
    ASSERT_TRUE(registrations(1));
    EXPECT_EQ(bar.overviewItem()->presenter(), StatusItem::Presenter::dbus);
    EXPECT_EQ(bar.overviewItem()->trayIcon(), nullptr);
    EXPECT_EQ(prop(watcher->registrations()[0].service, "Id").toString(), "vorla-overview");
}

TEST_F(SniTray, TrayAvailableAsksTheDBusTray) {
    // Off-screen there is no XEmbed tray: the answer is the D-Bus tray's.
    startTray(true);
    EXPECT_TRUE(StatusItem::trayAvailable());
    watcher->setHostRegistered(false);
    desktop().setBusForTesting(bus.address());  // a fresh question
    EXPECT_FALSE(StatusItem::trayAvailable());
}

TEST_F(SniTray, IconsAreDrawnAgainInTheInkOfTheNewPanel) {
    startTray(true);
    StatusBarController& bar = start();
    ASSERT_TRUE(registrations(1));
    (void)bar;
    const QString overview = serviceOf("vorla-overview");
    // A light panel: dark ink.
    EXPECT_LT(inkLightness(sniImages(prop(overview, "IconPixmap")), 22), 80);

    // The desktop turns dark while Vorla's own appearance stays as it was.
    desktop().setColorSchemeForTesting(1);
    EXPECT_TRUE(waitFor([&] { return inkLightness(sniImages(prop(overview, "IconPixmap")), 22) > 200; }));
}
