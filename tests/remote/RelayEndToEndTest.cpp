// The whole way from a phone to this machine and back through a relay: the
// real relay client answering with the real HTTP routes, and passing the
// screen traffic to the real screen server on its own X display.

#include "FakeRelay.h"
#include "TestPhone.h"
#include "XvfbServer.h"

#include "remote/RelayHost.h"
#include "remote/RemoteServer.h"
#include "remote/ScreenServer.h"

#include <gtest/gtest.h>

using remotetest::FakeRelay;
using remotetest::TestPhone;

TEST(RelayEndToEnd, APhoneOnTheRelayGetsTheMetricsAndThenTheScreen) {
    XvfbServer x;
    ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
    // A code of its own: the nonce guard is shared by the whole process.
    const QString token = QStringLiteral("EndToEndThroughTheRelay012345678");
    FakeRelay relay;  // before the relay client builds its address

    RemoteServer http;
    const QString metrics = QStringLiteral(R"({"cpu":{"usage":0.42},"host":"e2e"})");
    http.takeDocuments(metrics);

    ScreenServer::Options o;
    o.display = x.name();
    o.badge = false;
    o.locked = [] { return false; };
    o.loopbackOnly = true;
    ScreenServer screen(o);
    screen.apply(true, token, 0);
    ASSERT_TRUE(waitUntil([&] { return screen.running(); }, 15000));

    RelayHost host;
    host.setHandler([&http](const QString& m, const QString& p, const QMap<QString, QString>& q) {
        return http.serve(m, p, q);
    });
    host.apply(true, token, screen.listeningPort());
    ASSERT_TRUE(waitUntil([&] { return !relay.controls.isEmpty(); }, 10000));

    TestPhone phone(token);
    ASSERT_TRUE(phone.open(relay.phoneUrl()));

    // The API request is answered by the relay client itself.
    phone.ws.sendBinaryMessage(phone.crypto.seal(ScreenCrypto::Kind::apiRequest, 1,
                                                 R"({"id":41,"p":"/metrics.json"})", ScreenCrypto::Dir::phone));
    ASSERT_TRUE(phone.waitFor(ScreenCrypto::Kind::apiResponse));
    const ScreenCrypto::Opened response = phone.of(ScreenCrypto::Kind::apiResponse).front();
    EXPECT_EQ(int(response.kind), 8);
    const QJsonObject answer = QJsonDocument::fromJson(response.payload).object();
    EXPECT_EQ(answer.value("id").toInt(), 41);
    EXPECT_EQ(answer.value("s").toInt(), 200);
    EXPECT_EQ(answer.value("b").toString(), metrics);
    EXPECT_EQ(screen.viewerName(), "") << "an API request never reaches the screen";

    // The hello goes on to the screen server over loopback; info and frames come back.
    phone.hello({{"name", "relayed phone"}});
    ASSERT_TRUE(phone.waitFor(ScreenCrypto::Kind::info));
    phone.keepAlive(true);
    ASSERT_TRUE(phone.waitFor(ScreenCrypto::Kind::frame));
    EXPECT_TRUE(phone.of(ScreenCrypto::Kind::frame).front().payload.startsWith("\xFF\xD8"));
    size_t firstInfo = phone.received.size(), firstFrame = phone.received.size();
    for (size_t i = 0; i < phone.received.size(); ++i) {
        if (phone.received[i].kind == ScreenCrypto::Kind::info) firstInfo = std::min(firstInfo, i);
        if (phone.received[i].kind == ScreenCrypto::Kind::frame) firstFrame = std::min(firstFrame, i);
    }
    EXPECT_LT(firstInfo, firstFrame) << "the info comes before any frame";
    EXPECT_EQ(int(phone.of(ScreenCrypto::Kind::info).front().kind), 2);
    EXPECT_EQ(int(phone.of(ScreenCrypto::Kind::frame).front().kind), 1);
    EXPECT_EQ(phone.unreadable, 0);
    EXPECT_TRUE(waitUntil([&] { return screen.viewerName() == "relayed phone"; }, 15000));
    phone.keepAlive(false);
}
