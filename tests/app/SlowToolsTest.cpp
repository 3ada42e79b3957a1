// Outside programs may run up to their time limit (developer mode's tools two
// minutes, each power reading fifteen seconds). While every thread they may
// use is held by one that hangs, the store still samples.

#include "FakeMachine.h"
#include "TestUtil.h"

#include "devmode/DevManager.h"
#include "metrics/Store.h"
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "platform/Inhibitors.h"
#include "platform/PowerBackend.h"
#include "platform/Shell.h"
#include "power/PowerManager.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A tool that, whatever its arguments, notes its start and then hangs for as
// long as its folder exists: it ends with the test case.
class HangingTool {
public:
    HangingTool() {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("#!/bin/sh\ntouch \"%1/started.$$\"\nwhile [ -d \"%1\" ]; do sleep 0.02; done\n")
                    .arg(m_dir.path())
                    .toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_dir.path() + "/tool"; }
    int started() const { return int(QDir(m_dir.path()).entryList({"started.*"}, QDir::Files).size()); }

private:
    QTemporaryDir m_dir;
};

// A power backend whose reading waits on a tool (as GNOME's settings tool
// does) that hangs.
class HangingBackend : public PowerBackend {
public:
    explicit HangingBackend(QString tool)
        : PowerBackend(QDBusConnection(QStringLiteral("vorla-slow-tools-test")),
                       QDBusConnection(QStringLiteral("vorla-slow-tools-test"))),
          m_tool(std::move(tool)) {}
    PowerSettings read() override {
        shell(m_tool, {}, 15000);
        return {};
    }

private:
    QString m_tool;
};

PowerManager::Options powerReadingOnly(const QString& tool) {
    PowerManager::Options o;
    const QDBusConnection none(QStringLiteral("vorla-slow-tools-test"));
    o.inhibitors = std::make_shared<Inhibitors>(none, none);
    o.backend = std::make_shared<HangingBackend>(tool);
    o.restore = false;
    o.lidControl = false;
    o.runner = [](QString, QStringList, int) -> QCoro::Task<PowerManager::RunResult> {
        co_return PowerManager::RunResult{};
    };
    return o;
}

}  // namespace

TEST(SlowTools, HungToolsLeaveTheStoresSamplingFree) {
    // What the tools' owners need kept alive while the tools run.
    struct Owners {
        std::unique_ptr<DevManager> dev;
        std::vector<QFuture<QString>> devRuns;
        std::vector<std::unique_ptr<PowerManager>> power;
    };
    struct Case {
        const char* name;
        // Starts one call of the tool the way its owner does.
        std::function<void(const QString& tool, Store& store, Owners& owners)> start;
    };
    const Case cases[] = {
        {"developer mode's tools",
         [](const QString& tool, Store&, Owners& owners) {
             if (!owners.dev) owners.dev = std::make_unique<DevManager>(Defaults::shared(), DevManager::Options{});
             owners.devRuns.push_back(owners.dev->run(tool, {"list"}));
         }},
        {"power readings",
         [](const QString& tool, Store& store, Owners& owners) {
             owners.power.push_back(std::make_unique<PowerManager>(Defaults::shared(), store, powerReadingOnly(tool)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetDefaults();
        FakeMachine m;
        m.addProcess(100, "sampled", 10);
        const auto store = m.store();
        Owners owners;
        // Declared last: gone first, so the tools end before their owners do.
        HangingTool tool;
        const int threads = Async::toolPool().maxThreadCount();
        for (int i = 0; i < threads; ++i) c.start(tool.path(), *store, owners);
        ASSERT_TRUE(waitUntil([&] { return tool.started() == threads; }, 10000)) << tool.started() << " of " << threads;

        store->setNeeds(Metric::Procs, "window");
        store->update();
        EXPECT_TRUE(waitUntil([&] { return store->pendingTasks() == 0; }, 10000))
            << "the process list waited on the tools";
        ASSERT_EQ(store->procs().size(), 1);
        EXPECT_EQ(store->procs()[0].name, "sampled");
    }
}
