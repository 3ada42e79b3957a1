// The Remote page: the pairing link and its QR code, and what the cards show
// as the server and the switches change.

#include "EmptyStore.h"
#include "StoreTestAccess.h"
#include "NtfyStandIn.h"
#include "RemoteTestSupport.h"
#include "TestUtil.h"

#include "ui/SettingsWidgets.h"
#include "platform/Defaults.h"
#include "remote/RemotePage.h"
#include "remote/RemoteService.h"
#include "remote/http/RemoteServer.h"
#include "remote/push/PushAlerts.h"
#include "ui/Lang.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <qrencode.h>

using Settings::Key;

namespace {

const QString kToken = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz012345");

TEST(PairingLink, ItemsInOrderPercentEncodedAndABareMacWithoutAnAddress) {
    const QString name = QString::fromUtf8("Ana's Mac & Co #1 + é");
    struct Case {
        QString host, mac, expected;
    };
    const QString encodedName = "Ana's%20Mac%20%26%20Co%20%231%20+%20%C3%A9";
    for (const Case& c : {Case{"192.168.1.20", "aa:bb:cc:dd:ee:0f",
                               "vorla://pair?host=192.168.1.20&port=8765&t=" + kToken + "&name=" + encodedName +
                                   "&mac=aa:bb:cc:dd:ee:0f"},
                          Case{"", "", "vorla://pair?host=&port=8765&t=" + kToken + "&name=" + encodedName + "&mac"}}) {
        const QString link = RemotePage::pairingLink(c.host, 8765, kToken, name, c.mac);
        EXPECT_EQ(link, c.expected);
        // What a reader of the link gets back.
        const QUrlQuery back(QUrl(link, QUrl::StrictMode));
        EXPECT_EQ(back.queryItemValue("name", QUrl::FullyDecoded), name);
        EXPECT_EQ(back.queryItemValue("t"), kToken);
        EXPECT_EQ(back.queryItemValue("mac"), c.mac);
        QStringList keys;
        for (const auto& item : back.queryItems()) keys << item.first;
        EXPECT_EQ(keys, (QStringList{"host", "port", "t", "name", "mac"}));
    }
}

TEST(PairingQr, EncodesTheLinksUtf8BytesAtLevelMEightPixelsAModule) {
    const QString link = RemotePage::pairingLink("10.0.0.2", 8765, kToken, QString::fromUtf8("Café box"), "");
    const QImage image = RemotePage::qrImage(link);
    ASSERT_FALSE(image.isNull());
    const QByteArray bytes = link.toUtf8();
    QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    ASSERT_NE(code, nullptr);
    const int n = code->width;
    ASSERT_EQ(image.width(), n * 8);
    ASSERT_EQ(image.height(), n * 8);
    int mismatches = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool dark = code->data[y * n + x] & 1;
            // Every pixel of the module, corners and centre.
            for (auto [dx, dy] : {std::pair{0, 0}, std::pair{7, 7}, std::pair{4, 3}})
                mismatches += (qGray(image.pixel(x * 8 + dx, y * 8 + dy)) < 128) != dark;
        }
    QRcode_free(code);
    EXPECT_EQ(mismatches, 0);
    // A text another link would give is another code.
    EXPECT_NE(RemotePage::qrImage(link + "x"), image);
}

TEST(RemotePageParts, RelayLineAndHardwareAddress) {
    EXPECT_EQ(RemotePage::relayStatus(true, 0, ""), "Ready for your phone");
    EXPECT_EQ(RemotePage::relayStatus(true, 2, ""), "Connected, 2 from afar");
    EXPECT_EQ(RemotePage::relayStatus(false, 0, ""), "Connecting...");
    EXPECT_EQ(RemotePage::relayStatus(false, 1, "Could not reach the relay."), "Could not reach the relay.");
    // The page fills the viewer's name into the translated sentence, so the name itself is never translated.
    const QString before = Lang::shared().code();
    Lang::shared().setCode("ms");
    EXPECT_EQ(L("{1} is viewing this screen"), "{1} sedang melihat skrin ini");
    EXPECT_EQ(L("Connected, {1} from afar"), "Bersambung, {1} dari jauh");
    Lang::shared().setCode(before);

    QTemporaryDir sys;
    auto write = [&](const QString& iface, const QByteArray& value) {
        QDir().mkpath(sys.path() + "/class/net/" + iface);
        QFile f(sys.path() + "/class/net/" + iface + "/address");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(value);
    };
    write("eth0", "AA:bb:cc:01:02:03\n");
    write("lo", "00:00:00:00:00:00\n");
    write("wg0", "\n");
    QDir().mkpath(sys.path() + "/etc");
    struct Case {
        const char* iface;
        const char* expected;
    };
    for (const Case& c : {Case{"eth0", "aa:bb:cc:01:02:03"}, Case{"lo", ""}, Case{"wg0", ""}, Case{"wlan9", ""},
                          Case{"", ""}, Case{"..", ""}, Case{"../../etc", ""}})
        EXPECT_EQ(RemotePage::hardwareAddress(c.iface, sys.path()), c.expected) << c.iface;
}

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class RemotePageCards : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        RemoteService::Options o;
        o.loopbackOnly = true;
        o.badge = false;
        remote = std::make_unique<RemoteService>(*store, Defaults::shared(), ScreenBackend::x11(), o);
        StoreTestAccess(*store).net.localIP = "192.168.1.20";
        Defaults::shared().set(Key::RemotePort, freePort());
        Defaults::shared().set(Key::RemoteToken, kToken);
    }
    void TearDown() override {
        remote.reset();
        resetDefaults();
    }
    EmptyStore store;
    std::unique_ptr<RemoteService> remote;
};

TEST_F(RemotePageCards, StoppedRunningAndWithControlShowOneTwoAndThreeCards) {
    RemotePage page(*store, *remote);
    page.setPermissionsProbe([] { return RemotePage::Permissions{true, true, {}}; });
    EXPECT_EQ(page.visibleCards(), 1);
    EXPECT_TRUE(page.portEditable());

    page.setServerOn(true);
    ASSERT_TRUE(remote->running());
    EXPECT_TRUE(Defaults::shared().flag(Key::RemoteOn));
    EXPECT_EQ(store->needsOf("remote"), remoteNeed);
    EXPECT_EQ(page.visibleCards(), 2);
    EXPECT_FALSE(page.portEditable());
    EXPECT_FALSE(page.qrShown()) << "no control: no code";
    EXPECT_EQ(page.relayLineShown(), "");

    Defaults::shared().set(Key::RemoteControl, true);
    remote->applyControl();
    EXPECT_EQ(page.visibleCards(), 3);
    EXPECT_TRUE(page.qrShown());
    const QString link = page.pairingLinkShown();
    EXPECT_TRUE(link.startsWith(
        "vorla://pair?host=192.168.1.20&port=" + QString::number(int(Defaults::shared().number(Key::RemotePort))) +
        "&t=" + kToken + "&name="))
        << link.toStdString();
    EXPECT_EQ(page.viewerLineShown(), "") << "nobody is viewing";
    page.setScreenStatus([] { return RemotePage::ScreenStatus{"Ana's iPhone & <b>co</b>", ""}; });
    EXPECT_EQ(page.viewerLineShown(), "") << "screen control is off";
    Defaults::shared().set(Key::RemoteScreen, true);
    EXPECT_EQ(page.viewerLineShown(), "Ana's iPhone & <b>co</b> is viewing this screen");
    page.setScreenStatus([] { return RemotePage::ScreenStatus{}; });
    EXPECT_EQ(page.viewerLineShown(), "");

    Defaults::shared().set(Key::RemoteRelay, true);
    EXPECT_EQ(page.relayLineShown(), "Connecting...");

    page.makeNewCode();
    const QString fresh = page.pairingLinkShown();
    EXPECT_NE(fresh, link);
    EXPECT_EQ(QUrlQuery(QUrl(fresh)).queryItemValue("t"), Defaults::shared().text(Key::RemoteToken));
    EXPECT_NE(Defaults::shared().text(Key::RemoteToken), kToken);

    page.setServerOn(false);
    EXPECT_EQ(page.visibleCards(), 1);
    EXPECT_TRUE(page.portEditable());
    EXPECT_EQ(store->needsOf("remote"), Need());
    EXPECT_FALSE(remote->running());
}

TEST_F(RemotePageCards, TheRelaysAddressIsAskedForCheckedAndGivesTheLinkFromAnywhere) {
    // As a person runs it: no variable, so the setting decides.
    const QByteArray env = qgetenv("VORLA_RELAY_BASE");
    qunsetenv("VORLA_RELAY_BASE");
    RemotePage page(*store, *remote);
    page.setServerOn(true);
    ASSERT_TRUE(remote->running());
    Defaults::shared().set(Key::RemoteControl, true);
    Defaults::shared().set(Key::RemoteRelay, true);
    remote->applyControl();
    EXPECT_EQ(Defaults::shared().text(Key::RelayURL), "") << "no relay unless one is entered";
    EXPECT_EQ(page.relayLineShown(), "Enter the relay's address.");
    EXPECT_EQ(page.anywhereLinkShown(), "");

    struct Row {
        const char* typed;
        const char* problem;
    };
    for (const Row& row :
         {Row{"https://relay.example/vorla/relay", "The relay's address begins with ws:// or wss://."},
          Row{"wss://relay.example/r?pair=x", "The relay's address has no user name, query or fragment."},
          Row{"ws:///vorla/relay", "The relay's address needs a host name."}}) {
        SCOPED_TRACE(row.typed);
        page.enterRelayAddress(row.typed);
        EXPECT_EQ(page.relayAddressProblemShown(), row.problem);
        EXPECT_EQ(Defaults::shared().text(Key::RelayURL), "") << "a refused address is not kept";
    }

    page.enterRelayAddress(" ws://127.0.0.1:9/vorla/relay ");
    EXPECT_EQ(page.relayAddressProblemShown(), "");
    EXPECT_EQ(Defaults::shared().text(Key::RelayURL), "ws://127.0.0.1:9/vorla/relay");
    const QString code = Defaults::shared().text(Key::RemoteToken);
    EXPECT_EQ(page.anywhereLinkShown(), "http://127.0.0.1:9/vorla/relay/phone#" + code);
    EXPECT_TRUE(waitUntil([&] { return page.relayLineShown() == "Could not reach the relay."; }, 20000))
        << page.relayLineShown().toStdString();

    Defaults::shared().set(Key::RelayURL, "wss://relay.example.org/vorla/relay");
    EXPECT_EQ(page.anywhereLinkShown(), "https://relay.example.org/vorla/relay/phone#" + code);
    page.enterRelayAddress("");
    EXPECT_EQ(Defaults::shared().text(Key::RelayURL), "") << "empty turns the relay off";
    EXPECT_EQ(page.anywhereLinkShown(), "");
    qputenv("VORLA_RELAY_BASE", env);
}

TEST_F(RemotePageCards, APortTheServerCannotUseLeavesItStoppedWithTheSwitchOn) {
    RemotePage page(*store, *remote);
    for (int port : {0, 70000}) {
        Defaults::shared().set(Key::RemotePort, port);
        page.setServerOn(true);
        EXPECT_FALSE(remote->running()) << port;
        EXPECT_TRUE(Defaults::shared().flag(Key::RemoteOn));
        EXPECT_EQ(page.visibleCards(), 1);
        EXPECT_TRUE(page.portEditable());
        EXPECT_EQ(store->needsOf("remote"), Need());
    }
}

// While the server listens the dashboard card says where to open it: every
// address the server answers on, with the port it really bound.
TEST(RemotePageParts, DashboardAddressesAreTheReachableOnesWithThePort) {
    const QList<QHostAddress> machine = {
        QHostAddress("127.0.0.1"),    QHostAddress("192.168.1.20"), QHostAddress("::1"),
        QHostAddress("fe80::1%eth0"), QHostAddress("2001:db8::20"), QHostAddress("10.8.0.2"),
        QHostAddress("192.168.1.20"),
    };
    const struct {
        const char* what;
        QList<QHostAddress> addresses;
        bool loopbackOnly;
        QStringList urls;
    } cases[] = {
        {"every address",
         machine,
         false,
         {"http://192.168.1.20:8765", "http://10.8.0.2:8765", "http://[2001:db8::20]:8765"}},
        {"listening on loopback only", machine, true, {"http://127.0.0.1:8765"}},
        {"no address but loopback", {QHostAddress("127.0.0.1"), QHostAddress("::1")}, false, {"http://127.0.0.1:8765"}},
        {"IPv4 mapped into IPv6", {QHostAddress("::ffff:192.168.1.20")}, false, {"http://192.168.1.20:8765"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RemotePage::dashboardUrls(c.addresses, 8765, c.loopbackOnly), c.urls);
    }
}

TEST_F(RemotePageCards, ARunningServerShowsItsAddressAndAStoppedOneNone) {
    RemotePage page(*store, *remote);
    EXPECT_EQ(page.addressesShown(), "");
    page.setServerOn(true);
    ASSERT_TRUE(remote->running());
    // The test's server listens on loopback only: that is where it answers.
    EXPECT_EQ(page.addressesShown(), QString("http://127.0.0.1:%1").arg(remote->server().port()));
    page.setServerOn(false);
    EXPECT_EQ(page.addressesShown(), "");
}

// The port cannot be changed while the server listens, and the field shows
// it: its fill is not an enabled field's, in either appearance.
TEST_F(RemotePageCards, TheDisabledPortFieldLooksDisabled) {
    const QPalette before = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? LookStore::darkPalette() : LookStore::lightPalette());
        RemotePage page(*store, *remote);
        QLineEdit* field = nullptr;
        for (QLineEdit* e : page.findChildren<QLineEdit*>())
            if (e->placeholderText() == "Port") field = e;
        ASSERT_NE(field, nullptr);
        auto fill = [&] {
            const QImage image = field->grab().toImage();
            return QColor(image.pixel(image.width() - 6, image.height() / 2));
        };
        page.setServerOn(false);
        ASSERT_TRUE(field->isEnabled());
        const QColor enabled = fill();
        page.setServerOn(true);
        ASSERT_TRUE(remote->running());
        ASSERT_FALSE(field->isEnabled());
        const QColor disabled = fill();
        EXPECT_NE(Theme::hexName(disabled), Theme::hexName(enabled));
        page.setServerOn(false);
    }
    QApplication::setPalette(before);
}

// The user types a port and turns the server on without pressing Return.
TEST_F(RemotePageCards, APortTypedBeforeTurningTheServerOnIsTheOneItListensOn) {
    Defaults::shared().set(Key::RemoteControl, true);
    RemotePage page(*store, *remote);
    page.resize(700, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QLineEdit* field = nullptr;
    for (QLineEdit* e : page.findChildren<QLineEdit*>())
        if (e->placeholderText() == "Port") field = e;
    SwitchRow* serverSwitch = nullptr;
    for (SwitchRow* row : page.findChildren<SwitchRow*>())
        if (row->title() == "Enable remote dashboard") serverSwitch = row;
    ASSERT_NE(field, nullptr);
    ASSERT_NE(serverSwitch, nullptr);

    int typed = freePort();
    while (typed == int(Defaults::shared().number(Key::RemotePort))) typed = freePort();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QString::number(typed));
    QTest::mouseClick(serverSwitch->button(), Qt::LeftButton);

    ASSERT_TRUE(remote->running());
    EXPECT_EQ(remote->server().port(), typed);
    EXPECT_EQ(Defaults::shared().number(Key::RemotePort), typed);
    EXPECT_EQ(QUrlQuery(QUrl(page.pairingLinkShown())).queryItemValue("port").toStdString(), std::to_string(typed));
}

// Screen sharing uses the remote port plus one; after 65535 there is none.
TEST_F(RemotePageCards, ThePort65535SaysThereIsNoScreenPortInBothLanguages) {
    Defaults::shared().set(Key::RemotePort, 65535);
    Defaults::shared().set(Key::RemoteControl, true);
    Defaults::shared().set(Key::RemoteScreen, true);
    // What it shows while the server runs there: served by hand, since the
    // port cannot be listened on here (the settings have applied first).
    QCoreApplication::processEvents();
    ASSERT_TRUE(remotetest::startOnFreePort(remote->server()));
    const QString before = Lang::shared().code();
    struct Case {
        const char* lang;
        QString text;
    };
    const Case cases[] = {
        {"en",
         "Screen control uses the remote port plus one, and 65535 is the highest port there is. Choose a lower "
         "port."},
        {"ms",
         "Kawalan skrin guna port remote tambah satu, dan 65535 ialah port tertinggi yang ada. Pilih port yang "
         "lebih rendah."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        Lang::shared().setCode(c.lang);
        RemotePage page(*store, *remote);
        page.setScreenStatus([] { return RemotePage::ScreenStatus{"", "The screen port 65536 is in use."}; });
        EXPECT_EQ(page.screenProblemShown().toStdString(), c.text.toStdString());
    }
    Lang::shared().setCode(before);
    remote->server().stop();
}

TEST_F(RemotePageCards, MissingPermissionsOfferToCheckAgainAndGrantedOnesDoNot) {
    Defaults::shared().set(Key::RemoteControl, true);
    Defaults::shared().set(Key::RemoteScreen, true);
    RemotePage page(*store, *remote);
    page.setServerOn(true);
    ASSERT_EQ(page.visibleCards(), 3);
    page.setPermissionsProbe([] { return RemotePage::Permissions{false, true, {}}; });
    EXPECT_TRUE(page.permissionButtonsShown());
    page.setPermissionsProbe([] { return RemotePage::Permissions{true, true, {}}; });
    EXPECT_FALSE(page.permissionButtonsShown());
}

}  // namespace

namespace {

// The alerts card works with the server stopped: the topic and token typed in
// are stored (the token never shown), the test button publishes, and the line
// under the field says what the topic answered, in both languages.
TEST_F(RemotePageCards, TheAlertsCardStoresTheTopicSendsATestAndSaysWhatTheTopicAnswered) {
    NtfyStandIn ntfy;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString unreachable = QString("http://127.0.0.1:%1/t").arg(closed.serverPort());
    closed.close();
    struct Row {
        const char* name;
        QString url;
        int status;
        QByteArray body;
        QString en, ms;
    };
    const Row rows[] = {
        {"sent", ntfy.topic(), 200, "{}", "The topic took the last alert.", "Topik dah terima makluman terakhir."},
        {"403", ntfy.topic(), 403, R"({"code":40301,"http":403,"error":"forbidden"})",
         "The topic refused the last alert (403): check the access token.",
         "Topik tolak makluman terakhir (403): semak token akses."},
        {"429", ntfy.topic(), 429, R"({"code":42901,"http":429,"error":"limit reached"})",
         "The topic refused the last alert (429): too many alerts, wait a while.",
         "Topik tolak makluman terakhir (429): terlalu banyak makluman, tunggu sekejap."},
        {"500", ntfy.topic(), 500, R"({"code":50001,"http":500,"error":"internal server error"})",
         "The topic answered 500: internal server error", "Topik jawab 500: internal server error"},
        {"unreachable", unreachable, 0, "", "The last alert could not reach the topic's server.",
         "Makluman terakhir tak sampai ke server topik."},
    };
    const QString before = Lang::shared().code();
    for (const char* lang : {"en", "ms"}) {
        Lang::shared().setCode(lang);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(lang) + " " + r.name);
            RemotePage page(*store, *remote);
            EXPECT_EQ(page.visibleCards(), 1) << "the server stays stopped";
            EXPECT_TRUE(page.ntfyLineShown().isEmpty()) << "nothing sent yet";
            EXPECT_TRUE(page.tokenHidden());
            page.setPush(" " + r.url + " ", "tk_secret");
            EXPECT_EQ(Defaults::shared().text(Key::PushURL), r.url);
            EXPECT_EQ(Defaults::shared().text(Key::PushToken), "tk_secret");
            ntfy.status = r.status;
            ntfy.answerBody = r.body;
            const int sent = int(ntfy.requests.size());
            QSignalSpy answered(&remote->alerts(), &PushAlerts::ntfyAnswered);
            page.sendTestAlert();
            ASSERT_TRUE(waitUntil([&] { return answered.count() == 1; }, 15000));
            EXPECT_EQ(page.ntfyLineShown().toStdString(), (QString(lang) == "en" ? r.en : r.ms).toStdString());
            if (r.status) {
                ASSERT_EQ(ntfy.requests.size(), sent + 1);
                EXPECT_EQ(ntfy.requests.last().headers.value("authorization"), "Bearer tk_secret");
            }
            // A fresh service for the next row: nothing answered yet.
            remote = std::make_unique<RemoteService>(*store, Defaults::shared(), ScreenBackend::x11(),
                                                     RemoteService::Options{true, false, true});
        }
    }
    Lang::shared().setCode(before);
    // Clearing the topic removes it and hides the line.
    RemotePage page(*store, *remote);
    page.setPush("", "");
    EXPECT_FALSE(Defaults::shared().contains(Key::PushURL));
    EXPECT_FALSE(Defaults::shared().contains(Key::PushToken));
    EXPECT_TRUE(page.ntfyLineShown().isEmpty());
}

}  // namespace
