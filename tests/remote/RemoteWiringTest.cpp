#include "FakeMachine.h"
#include "RemoteTestSupport.h"
#include "TestUtil.h"

#include "app/Wiring.h"
#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "remote/RemoteServer.h"
#include "remote/ReplayGuard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
class RemoteWiring : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        store = m.store();
        auto owned = std::make_unique<RemoteServer>();
        server = owned.get();
        store->installServer(std::move(owned));
    }
    void TearDown() override {
        server->stop();
        store.reset();
        resetDefaults();
    }
    FakeMachine m;
    std::unique_ptr<Store> store;
    RemoteServer* server = nullptr;
};
}  // namespace

TEST_F(RemoteWiring, ControlFollowsTheServerAndTheSettingAndHoldsOneWatch) {
    QSignalSpy watch(server, &RemoteServer::controlWatchChanged);
    store->applyRemoteControl();
    EXPECT_FALSE(server->allowControl) << "server not running: no control";
    const QString code = Defaults::shared().string("remoteToken");
    EXPECT_EQ(code.size(), 32);
    EXPECT_EQ(server->token, code);
    EXPECT_FALSE(server->controlWatching());
    EXPECT_EQ(watch.count(), 0);

    store->setRemoteRunning(true);
    Defaults::shared().set("remoteControl", true);
    store->applyRemoteControl();
    store->applyRemoteControl();
    EXPECT_TRUE(server->allowControl);
    EXPECT_TRUE(server->controlWatching());
    ASSERT_EQ(watch.count(), 1) << "applying twice holds one watch, not two";
    EXPECT_TRUE(watch.at(0).at(0).toBool());

    store->setRemoteRunning(false);
    store->applyRemoteControl();
    EXPECT_FALSE(server->controlWatching());
    ASSERT_EQ(watch.count(), 2);
    EXPECT_FALSE(watch.at(1).at(0).toBool());
    EXPECT_EQ(Defaults::shared().string("remoteToken"), code) << "the code persists";
}

TEST_F(RemoteWiring, DocumentsReachTheServerOnlyWhileItListens) {
    const Need cheap = remoteNeed & ~Need(Metric::Procs | Metric::NetInfo);
    store->setNeeds(cheap, "remote");
    store->update();
    EXPECT_EQ(server->json, "{}") << "no listener: no document is built";
    ASSERT_TRUE(remotetest::startOnFreePort(*server));
    server->controlJSON = "untouched";
    store->update();
    const QJsonObject doc = QJsonDocument::fromJson(server->json.toUtf8()).object();
    EXPECT_EQ(doc.size(), 20);
    EXPECT_EQ(server->controlJSON, "untouched") << "control document only with remoteControl";
    Defaults::shared().set("remoteControl", true);
    store->update();
    EXPECT_NE(server->controlJSON, "untouched");
}

TEST(RemoteWiringAtStartUp, TheStoreHandsEveryPassToTheInstalledServer) {
    resetDefaults();
    FakeMachine m;
    auto store = m.store();
    EXPECT_FALSE(store->server().start(0)) << "before wiring the store's server never listens";
    Wiring::connectSubsystems(*store);
    auto* server = dynamic_cast<RemoteServer*>(&store->server());
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(remotetest::startOnFreePort(*server));
    store->setNeeds(Metric::Cpu, "remote");
    store->update();
    EXPECT_TRUE(QJsonDocument::fromJson(server->json.toUtf8()).object().contains("cpu"));
    server->stop();
}

TEST_F(RemoteWiring, ANewCodeForgetsTheNoncesSeenUnderTheOldOne) {
    store->applyRemoteControl();
    ReplayGuard::shared().clear();
    ASSERT_TRUE(ReplayGuard::shared().accept("nonce-1"));
    store->applyRemoteControl();
    EXPECT_FALSE(ReplayGuard::shared().accept("nonce-1")) << "same code: a repeat stays refused";
    Defaults::shared().set("remoteToken", QString(32, u'Z'));
    store->applyRemoteControl();
    EXPECT_TRUE(ReplayGuard::shared().accept("nonce-1")) << "new code: the set starts empty";
}
