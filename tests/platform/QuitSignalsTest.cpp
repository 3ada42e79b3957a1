#include "platform/QuitSignals.h"

#include <QProcess>
#include <QSignalSpy>
#include <csignal>

#include <gtest/gtest.h>

TEST(QuitSignals, EachQuitSignalArrivesOnTheEventLoopInsteadOfEndingTheProcess) {
    QuitSignals& quit = QuitSignals::install();
    QSignalSpy spy(&quit, &QuitSignals::received);
    for (int s : QuitSignals::kSignals) {
        spy.clear();
        // Our own process: without the handler this would end the test run.
        ASSERT_EQ(::raise(s), 0);
        ASSERT_TRUE(spy.count() > 0 || spy.wait(10000)) << strsignal(s);
        EXPECT_EQ(spy.count(), 1) << strsignal(s);
        EXPECT_EQ(spy.at(0).at(0).toInt(), s) << strsignal(s);
    }
    EXPECT_EQ(&QuitSignals::install(), &quit);
}

TEST(QuitSignals, ChildrenKeepTheDefaultActions) {
    QuitSignals::install();
    // A child that signals itself must die of it: nothing blocked or caught is inherited.
    for (int s : QuitSignals::kSignals) {
        QProcess child;
        child.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("kill -%1 $$; echo survived").arg(s)});
        ASSERT_TRUE(child.waitForFinished(10000)) << strsignal(s);
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << strsignal(s);
        EXPECT_EQ(child.readAllStandardOutput(), QByteArray()) << strsignal(s);
    }
}
