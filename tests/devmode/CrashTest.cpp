#include "Children.h"
#include "TestUtil.h"

#include "devmode/DevManager.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

// Run only by the test below, in a process of its own: pauses the pid it is
// given through developer mode, then waits to be killed.
TEST(DevManagerCrash, DISABLED_PauseThenWait) {
    const QString settings = qEnvironmentVariable("VORLA_TEST_SETTINGS");
    const qint32 pid = qEnvironmentVariableIntValue("VORLA_TEST_CHILD");
    ASSERT_FALSE(settings.isEmpty());
    ASSERT_GT(pid, 1);
    Defaults::shared().open(settings);
    DevManager dm(Defaults::shared(), DevManager::Options{});
    DevSampler sampler;
    QVector<DevProc> target;
    for (const auto& p : sampler.procs())
        if (p.id == pid) target.append(p);
    ASSERT_EQ(target.size(), 1);
    dm.signal(target, SIGSTOP);
    std::printf("paused\n");
    std::fflush(stdout);
    QThread::sleep(60);
}

TEST(DevManagerCrash, AChildPausedByAKilledRunRunsAgainAtTheNextStart) {
    Children kids;
    const qint32 child = kids.start("node");
    ASSERT_GT(child, 1);
    QTemporaryDir config;
    const QString settings = config.path() + "/settings.json";

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORLA_TEST_SETTINGS", settings);
    env.insert("VORLA_TEST_CHILD", QString::number(child));
    run.setProcessEnvironment(env);
    run.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=DevManagerCrash.DISABLED_PauseThenWait"});
    ASSERT_TRUE(run.waitForStarted(5000));
    const qint32 runPid = qint32(run.processId());
    // Killed at once once the child stops: the record must already be stored.
    ASSERT_TRUE(Children::waitState(child, 'T'));
    ::kill(runPid, SIGKILL);  // the run that paused it ends without its quit clean-up
    ASSERT_TRUE(run.waitForFinished(5000));
    QThread::msleep(50);
    EXPECT_EQ(Children::state(child), 'T');

    // The next start continues it.
    Defaults::shared().open(settings);
    const QJsonArray left = Defaults::shared().get(Settings::Key::DevFrozen).toArray();
    ASSERT_EQ(left, QJsonArray{QString("%1:node").arg(child)});
    DevManager next(Defaults::shared(), DevManager::Options{});
    next.resumeLeftovers();
    EXPECT_TRUE(Children::waitRunning(child));
    EXPECT_FALSE(Defaults::shared().contains(Settings::Key::DevFrozen));
    resetDefaults();
}
