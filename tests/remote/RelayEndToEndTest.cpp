// The whole way from a phone to this machine and back through a relay: the
// real relay client answering with the real HTTP routes, and passing the
// screen traffic to the real screen server on its own X display.

#include "FakeRelay.h"
#include "RawWebSocket.h"
#include "StreamProbe.h"
#include "TestPhone.h"
#include "XScreenServer.h"
#include "XvfbServer.h"

#include "remote/http/RemoteServer.h"
#include "remote/relay/RelayHost.h"
#include "remote/screen/ScreenServer.h"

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
    http.setMetricsDocument(metrics);

    ScreenServer::Options o;
    remotetest::onXServer(o, x.name());
    o.badge = false;
    o.locked = [] { return false; };
    o.loopbackOnly = true;
    ScreenServer screen(o);
    screen.apply(true, token, 0);
    ASSERT_TRUE(waitUntil([&] { return screen.running(); }, 15000));

    RelayHost host;
    host.setHandler(
        [&http](const QString& m, const QString& p, const QMap<QString, QString>& q) { return http.serve(m, p, q); });
    host.apply(true, token, screen.listeningPort(), RelayHost::base());
    ASSERT_TRUE(waitUntil([&] { return !relay.controls.isEmpty(); }, 10000));

    TestPhone phone(token);
    ASSERT_TRUE(phone.open(relay.phoneUrl()));

    // The API request is answered by the relay client itself.
    phone.ws.sendBinaryMessage(phone.crypto.seal(ScreenCrypto::Kind::apiRequest, 1, R"({"id":41,"p":"/metrics.json"})",
                                                 ScreenCrypto::Dir::phone));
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

TEST(RelayEndToEnd, AStalledPhoneGetsTheNewestScreenNotABacklog) {
    const QString token = QStringLiteral("StalledPhoneBehindTheRelay012345");
    quint16 relayPort = 0;
    const int listener = rawws::listenSmall(&relayPort);
    ASSERT_GE(listener, 0);
    qputenv("VORLA_RELAY_BASE", QStringLiteral("ws://127.0.0.1:%1/vorla/relay").arg(relayPort).toUtf8());

    ScreenServer::Options o;
    o.badge = false;
    o.locked = [] { return false; };
    o.loopbackOnly = true;
    o.makeSource = [] { return std::make_unique<remotetest::BusySource>(); };
    ScreenServer screen(o);
    screen.apply(true, token, 0);
    ASSERT_TRUE(waitUntil([&] { return screen.running(); }, 15000));
    RelayHost host;
    host.apply(true, token, screen.listeningPort(), RelayHost::base());

    // The relay, written out by hand: it announces a phone, and then reads the
    // session's data socket like a phone on a link that stalls.
    rawws::Peer control(rawws::acceptWithin(listener, 10000), false);
    ASSERT_TRUE(control.serverHandshake().startsWith("/vorla/relay/mac?"));
    control.send(0x1, R"({"sid":"stalledPhoneSe01"})");
    rawws::Peer data(rawws::acceptWithin(listener, 10000), false);
    ASSERT_TRUE(data.serverHandshake().startsWith("/vorla/relay/mac/stalledPhoneSe01?"));
    remotetest::FrameReader reader{data, ScreenCrypto(token), {}};
    data.send(0x2, reader.crypto.seal(ScreenCrypto::Kind::control, 1, R"({"t":"hello"})", ScreenCrypto::Dir::phone));
    ASSERT_TRUE(reader.readFrames(20));

    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int stale = reader.staleFrames(remotetest::steadyNowNs());
    // At most about one frame in each buffer on the way: the screen server's
    // socket and the loopback socket's kernel buffers, the relay client's
    // read-ahead, its socket to the relay, and the relay's small buffer.
    EXPECT_LE(stale, 6) << "frames of the screen as it was during the stall";
    ::close(listener);
    qunsetenv("VORLA_RELAY_BASE");
}
