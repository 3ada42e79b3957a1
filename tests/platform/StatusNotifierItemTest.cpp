#include "DBusTestSupport.h"

#include "platform/StatusNotifierItem.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace dbustest;

namespace {

const QString kItemIface = "org.kde.StatusNotifierItem";
const QString kItemPath = "/StatusNotifierItem";

class StatusNotifierBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        client = QDBusConnection::connectToBus(bus.address(), "sni-platform-client");
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        item.reset();
        watcher.reset();
        QDBusConnection::disconnectFromBus("sni-platform-client");
    }
    std::unique_ptr<StatusNotifierItem> makeItem(const QString& id) {
        static int n = 0;
        itemConnection = QString("sni-platform-item-%1").arg(++n);
        return std::make_unique<StatusNotifierItem>(id, QDBusConnection::connectToBus(bus.address(), itemConnection));
    }
    QString itemConnection;  // of the last item made
    QVariant prop(const QString& name) { return property(client, item->serviceName(), kItemPath, kItemIface, name); }
    bool nameOnBus(const QString& name) { return client.interface()->isServiceRegistered(name).value(); }

    PrivateBus bus;
    QDBusConnection client{QString()};
    std::unique_ptr<FakeWatcher> watcher;
    std::unique_ptr<StatusNotifierItem> item;
};

// Records the bus signals it is connected to.
class BusSignals : public QObject {
    Q_OBJECT
public:
    QStringList members;
    QHash<QString, QVariantList> lastArguments;  // by signal
public slots:
    void onSignal(const QDBusMessage& msg) {
        members << msg.member();
        lastArguments[msg.member()] = msg.arguments();
    }
};

}  // namespace

TEST(SniImage, CarriesArgbInNetworkByteOrderNotPremultiplied) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0xFF, 0x00, 0x00, 0x80));
    image.setPixel(1, 0, qRgba(0x12, 0x34, 0x56, 0xFF));
    const SniImage out = StatusNotifierItem::toSniImage(image);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.height, 1);
    EXPECT_EQ(out.bytes, QByteArray::fromHex("80ff0000"
                                             "ff123456"));

    // Premultiplied input comes out straight, and the bytes read back as the image.
    const SniImage again = StatusNotifierItem::toSniImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(again.bytes.mid(0, 2), QByteArray::fromHex("80ff"));
    EXPECT_EQ(StatusNotifierItem::fromSniImage(out), image);
    EXPECT_TRUE(StatusNotifierItem::fromSniImage(SniImage{4, 4, QByteArray(8, 0)}).isNull());
}

TEST_F(StatusNotifierBus, PublishesItsPropertiesAndRegistersWithTheWatcher) {
    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    ASSERT_TRUE(watcher->ok);
    item = makeItem("vorla-cpu");
    QSignalSpy registered(item.get(), &StatusNotifierItem::registered);
    item->setTitle("Vorla CPU");
    item->setToolTip("CPU 23%");
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(qRgba(255, 0, 0, 255));
    item->setIcon({red, red.scaled(22, 22)});

    ASSERT_TRUE(waitFor([&] { return registered.count() == 1; }));
    EXPECT_TRUE(item->isRegistered());
    ASSERT_EQ(watcher->registrations().size(), 1);
    EXPECT_EQ(watcher->registrations()[0].service, item->serviceName());
    EXPECT_TRUE(item->serviceName().startsWith(
        QString("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())));
    EXPECT_TRUE(nameOnBus(item->serviceName()));

    EXPECT_EQ(prop("Id").toString(), "vorla-cpu");
    EXPECT_EQ(prop("Title").toString(), "Vorla CPU");
    EXPECT_EQ(prop("Category").toString(), "ApplicationStatus");
    EXPECT_EQ(prop("Status").toString(), "Active");
    EXPECT_EQ(prop("ItemIsMenu").toBool(), false);
    EXPECT_EQ(prop("WindowId").toInt(), 0);
    const SniImageVector icon = sniImages(prop("IconPixmap"));
    ASSERT_EQ(icon.size(), 2);
    EXPECT_EQ(icon[1].width, 22);
    EXPECT_EQ(icon[1].bytes.size(), 22 * 22 * 4);
    EXPECT_EQ(icon[0].bytes.left(4), QByteArray::fromHex("ffff0000"));
    const SniToolTip tip = sniToolTip(prop("ToolTip"));
    EXPECT_EQ(tip.title, "CPU 23%");
    EXPECT_TRUE(tip.text.isEmpty());

    // The item's own interface is what the host introspects.
    QDBusMessage introspect = QDBusMessage::createMethodCall(item->serviceName(), kItemPath,
                                                             "org.freedesktop.DBus.Introspectable", "Introspect");
    const QString xml = busCall(client, introspect).arguments().value(0).toString();
    EXPECT_TRUE(xml.contains("org.kde.StatusNotifierItem")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("a(iiay)")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("(sa(iiay)ss)")) << xml.toStdString();

    // Gone with the item: the host sees the name leave.
    const QString service = item->serviceName();
    item.reset();
    EXPECT_TRUE(waitFor([&] { return !nameOnBus(service); }));
}

TEST_F(StatusNotifierBus, ReportsTheHostsCallsWithTheirPositions) {
    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    item = makeItem("vorla-overview");
    QSignalSpy activated(item.get(), &StatusNotifierItem::activated);
    QSignalSpy secondary(item.get(), &StatusNotifierItem::secondaryActivated);
    QSignalSpy context(item.get(), &StatusNotifierItem::contextMenuRequested);
    QSignalSpy scrolled(item.get(), &StatusNotifierItem::scrolled);

    auto invoke = [&](const QString& method, const QVariantList& args) {
        QDBusMessage msg = QDBusMessage::createMethodCall(item->serviceName(), kItemPath, kItemIface, method);
        msg.setArguments(args);
        return busCall(client, msg).type() == QDBusMessage::ReplyMessage;
    };
    EXPECT_TRUE(invoke("Activate", {1530, 12}));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated[0][0].toPoint(), QPoint(1530, 12));
    EXPECT_TRUE(invoke("SecondaryActivate", {10, 20}));
    ASSERT_EQ(secondary.count(), 1);
    EXPECT_EQ(secondary[0][0].toPoint(), QPoint(10, 20));
    EXPECT_TRUE(invoke("ContextMenu", {400, 1070}));
    ASSERT_EQ(context.count(), 1);
    EXPECT_EQ(context[0][0].toPoint(), QPoint(400, 1070));
    EXPECT_TRUE(invoke("Scroll", {-120, QString("horizontal")}));
    ASSERT_EQ(scrolled.count(), 1);
    EXPECT_EQ(scrolled[0][0].toInt(), -120);
    EXPECT_EQ(scrolled[0][1].value<Qt::Orientation>(), Qt::Horizontal);
}

TEST_F(StatusNotifierBus, AnnouncesChangesWithItsSignals) {
    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    item = makeItem("vorla-ram");
    QSignalSpy registered(item.get(), &StatusNotifierItem::registered);
    ASSERT_TRUE(waitFor([&] { return registered.count() == 1; }));

    BusSignals heard;
    for (const char* name : {"NewTitle", "NewIcon", "NewToolTip", "NewStatus"})
        ASSERT_TRUE(
            client.connect(item->serviceName(), kItemPath, kItemIface, name, &heard, SLOT(onSignal(QDBusMessage))));
    item->setTitle("Vorla RAM");
    item->setToolTip("RAM 50%");
    item->setToolTip("RAM 50%");  // the same text again is no change
    item->setIcon({QImage(16, 16, QImage::Format_ARGB32)});
    item->setStatus("NeedsAttention");
    ASSERT_TRUE(waitFor([&] { return heard.members.contains("NewStatus"); }));
    EXPECT_EQ(heard.lastArguments.value("NewStatus"), QVariantList({QString("NeedsAttention")}));
    // One more change marks the end: the bus keeps one sender's signals in
    // order, so anything more the changes above sent arrives before it.
    item->setTitle("Vorla RAM again");
    ASSERT_TRUE(waitFor([&] { return heard.members.size() - heard.members.count("NewIcon") >= 4; }));
    // The item repeats NewIcon by itself after registering (below); on a slow
    // machine one of those may fall among these.
    EXPECT_GE(heard.members.count("NewIcon"), 1);
    heard.members.removeAll("NewIcon");
    EXPECT_EQ(heard.members, QStringList({"NewTitle", "NewToolTip", "NewStatus", "NewTitle"}));
}

// An image drawn again with the same pixels (the ink looked up anew, the
// same state) is no change: hosts would fetch and decode it for nothing.
TEST_F(StatusNotifierBus, AnnouncesAnIconOnlyWhenItsPixelsChange) {
    // No watcher: the item never registers, so it repeats no icon of its own.
    item = makeItem("vorla-net");
    BusSignals heard;
    for (const char* name : {"NewIcon", "NewTitle"})
        ASSERT_TRUE(
            client.connect(item->serviceName(), kItemPath, kItemIface, name, &heard, SLOT(onSignal(QDBusMessage))));
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage blue = red;
    blue.fill(Qt::blue);
    item->setIcon({red, red.scaled(22, 22)});
    item->setIcon({red.copy(), red.scaled(22, 22)});  // the same pixels, drawn again
    item->setIcon({red});                             // one size fewer
    item->setIcon({blue});
    item->setIcon({blue});
    // The bus keeps one sender's signals in order: the title comes last.
    item->setTitle("done");
    ASSERT_TRUE(waitFor([&] { return heard.members.contains("NewTitle"); }));
    EXPECT_EQ(heard.members, QStringList({"NewIcon", "NewIcon", "NewIcon", "NewTitle"}));
    const SniImageVector icon = sniImages(prop("IconPixmap"));
    ASSERT_EQ(icon.size(), 1);
    EXPECT_EQ(icon[0].bytes.left(4), QByteArray::fromHex("ff0000ff"));
}

// A host that lost the icon it was loading as it took the item (GNOME's
// AppIndicator support on a busy machine) hears NewIcon again.
TEST_F(StatusNotifierBus, AnnouncesItsIconAgainAfterRegistering) {
    BusSignals heard;
    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    item = makeItem("vorla-cpu");
    ASSERT_TRUE(
        client.connect(item->serviceName(), kItemPath, kItemIface, "NewIcon", &heard, SLOT(onSignal(QDBusMessage))));
    QSignalSpy registered(item.get(), &StatusNotifierItem::registered);
    ASSERT_TRUE(waitFor([&] { return registered.count() == 1; }));
    // No icon was set since: any NewIcon is the repeat.
    EXPECT_TRUE(waitFor([&] { return !heard.members.isEmpty(); }));
}

TEST_F(StatusNotifierBus, RegistersAgainWhenTheWatcherComesBack) {
    item = makeItem("vorla-gpu");
    QSignalSpy registered(item.get(), &StatusNotifierItem::registered);
    // No watcher yet: nothing to register with, and no error either. The
    // item asks the watcher's name as it starts; the bus answers that (with
    // an error) before it answers a later call of the same connection.
    ASSERT_TRUE(roundTrip(QDBusConnection(itemConnection)));
    EXPECT_EQ(registered.count(), 0);
    EXPECT_FALSE(item->isRegistered());

    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    ASSERT_TRUE(waitFor([&] { return registered.count() == 1; }));
    EXPECT_EQ(watcher->registrations().size(), 1);

    watcher->restart();
    ASSERT_TRUE(waitFor([&] { return watcher->registrations().size() == 1 && registered.count() == 2; }));
    EXPECT_EQ(watcher->registrations()[0].service, item->serviceName());
}

TEST(StatusNotifierItemNames, TellsItsOwnItemFromOthersInEveryWatchersForm) {
    const QString service = "org.kde.StatusNotifierItem-42-1", unique = ":1.7";
    const struct {
        const char* which;
        bool ours;
    } rows[] = {
        {"org.kde.StatusNotifierItem-42-1", true},                     // GNOME: the name it registered
        {"org.kde.StatusNotifierItem-42-1/StatusNotifierItem", true},  // KDE: name and path
        {":1.7@/StatusNotifierItem", true},                            // unique name and path
        {":1.7/StatusNotifierItem", true},
        {"org.kde.StatusNotifierItem-42-12", false},  // another item of the same program
        {"org.kde.StatusNotifierItem-42-1/Other", false},
        {":1.70@/StatusNotifierItem", false},
        {":1.7@/StatusNotifierItem/x", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(StatusNotifierItem::namesItem(row.which, service, unique), row.ours) << row.which;
    EXPECT_FALSE(StatusNotifierItem::namesItem("", "", ""));
}

TEST_F(StatusNotifierBus, RegistersAgainWhenTheWatcherDropsItWhileItLives) {
    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    ASSERT_TRUE(watcher->ok);
    item = makeItem("vorla-cpu");
    const QString unique = QDBusConnection(itemConnection).baseService();
    auto other = makeItem("vorla-ram");
    QSignalSpy registered(item.get(), &StatusNotifierItem::registered);
    QSignalSpy otherRegistered(other.get(), &StatusNotifierItem::registered);
    ASSERT_TRUE(waitFor([&] { return registered.count() == 1 && otherRegistered.count() == 1; }));

    // In each watcher's way of naming it; the other item is left alone.
    const QStringList forms = {item->serviceName(), item->serviceName() + kItemPath, unique + "@" + kItemPath};
    for (int i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].toStdString());
        watcher->drop(item->serviceName(), forms[i]);
        ASSERT_TRUE(waitFor([&] { return registered.count() == 2 + i; }));
        EXPECT_TRUE(item->isRegistered());
    }
    EXPECT_EQ(otherRegistered.count(), 1);
    EXPECT_EQ(watcher->registrations().size(), 2);

    // A watcher that keeps dropping it is not asked without end.
    for (int i = forms.size(); i < StatusNotifierItem::maxRegistrationsAfterDrops; ++i) {
        watcher->drop(item->serviceName(), item->serviceName());
        ASSERT_TRUE(waitFor([&] { return registered.count() == 2 + i; }));
    }
    watcher->drop(item->serviceName(), item->serviceName());
    ASSERT_TRUE(waitFor([&] { return !item->isRegistered(); }));
    // Nothing to wait on for a call that is never made: a short look only.
    EXPECT_FALSE(waitFor([&] { return registered.count() > 1 + StatusNotifierItem::maxRegistrationsAfterDrops; }, 500));
    EXPECT_EQ(otherRegistered.count(), 1);
    other.reset();
}

TEST_F(StatusNotifierBus, TrayIsThereWhileAWatcherHasAHost) {
    StatusNotifierTray tray;
    QSignalSpy changed(&tray, &StatusNotifierTray::stateChanged);
    tray.setBus(std::nullopt);
    EXPECT_EQ(tray.state(), StatusNotifierTray::State::absent);

    // No watcher on the bus.
    tray.setBus(client);
    ASSERT_TRUE(waitFor([&] { return tray.state() != StatusNotifierTray::State::unknown; }));
    EXPECT_EQ(tray.state(), StatusNotifierTray::State::absent);

    // A watcher without a host is no tray; its host arriving makes one.
    watcher = std::make_unique<FakeWatcher>(bus.address(), false);
    // The tray hears the watcher come before the bus answers a later call,
    // then asks the watcher, which answers in order: two round trips later
    // that question has been answered.
    ASSERT_TRUE(roundTrip(client));
    QDBusMessage hostQuestion = QDBusMessage::createMethodCall(
        StatusNotifierItem::watcherService, StatusNotifierItem::watcherPath, "org.freedesktop.DBus.Properties", "Get");
    hostQuestion << QString(StatusNotifierItem::watcherService) << QString("IsStatusNotifierHostRegistered");
    ASSERT_TRUE(roundTrip(client, hostQuestion));
    EXPECT_FALSE(tray.available());
    watcher->setHostRegistered(true);
    ASSERT_TRUE(waitFor([&] { return tray.available(); }));
    watcher->setHostRegistered(false);
    ASSERT_TRUE(waitFor([&] { return !tray.available(); }));
    watcher->setHostRegistered(true);
    ASSERT_TRUE(waitFor([&] { return tray.available(); }));
    watcher.reset();
    ASSERT_TRUE(waitFor([&] { return !tray.available(); }));

    // Asked for an answer at once: a blocking question to the watcher while
    // the state is still unknown (on a busy machine the first answer may
    // already be in when the question returns).
    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    tray.setBus(client);
    EXPECT_NE(tray.state(), StatusNotifierTray::State::absent);
    EXPECT_TRUE(tray.availableNow(2000));
}

// A shell too busy to answer in time has not said it has no tray: the
// question is asked again, and its answer decides. (Taken for "no tray",
// Vorla would quit once its window closed, with its item on the panel.)
TEST_F(StatusNotifierBus, AQuestionLeftUnansweredIsAskedAgain) {
    watcher = std::make_unique<FakeWatcher>(bus.address(), true);
    ASSERT_TRUE(watcher->ok);
    watcher->leaveHostQuestionsUnanswered(2);
    StatusNotifierTray tray;
    tray.setBus(client);
    ASSERT_TRUE(waitFor([&] { return tray.state() != StatusNotifierTray::State::unknown; }, 30000));
    EXPECT_EQ(tray.state(), StatusNotifierTray::State::present);
    EXPECT_EQ(watcher->hostQuestionsLeftUnanswered(), 2);

    // A caller that must decide at once is told "not yet", and the state
    // stays unknown until the watcher answers. (Two questions go unanswered:
    // the one the bus change asks, and the caller's.)
    watcher->leaveHostQuestionsUnanswered(2);
    StatusNotifierTray later;
    later.setBus(client);
    EXPECT_FALSE(later.availableNow(300));
    EXPECT_NE(later.state(), StatusNotifierTray::State::absent);
    ASSERT_TRUE(waitFor([&] { return later.state() != StatusNotifierTray::State::unknown; }, 30000));
    EXPECT_EQ(later.state(), StatusNotifierTray::State::present);
}

#include "StatusNotifierItemTest.moc"
