#include "TestUtil.h"

#include "platform/Shell.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

TEST(Shell, RunsWithoutAShell) {
    EXPECT_EQ(shell("/bin/echo", {"a b", "\"q\"", "*", "$HOME"}), "a b \"q\" * $HOME\n")
        << "arguments arrive unchanged, one each";
    EXPECT_EQ(shell("/nonexistent/tool", {}), "");
    EXPECT_EQ(shell("/etc/hostname", {}), "") << "not executable";
    EXPECT_EQ(shell("/bin/sh", {"-c", "echo oops >&2"}), "") << "standard error is discarded";
    EXPECT_EQ(shell("/bin/sh", {"-c", "echo partial; exit 3"}), "partial\n") << "exit status ignored";
}

TEST(Shell, LargeAndIllFormedOutput) {
    const QString big = shell("/bin/sh", {"-c", "head -c 600000 /dev/zero | tr '\\0' x"});
    EXPECT_EQ(big.size(), 600000);
    const QString text = shell("/usr/bin/printf", {"ok\\377ok"});
    EXPECT_EQ(text, QString("ok") + QChar(0xFFFD) + "ok");
}

TEST(Shell, TimeLimitEndsAHungTool) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(shell("/bin/sh", {"-c", "echo started; exec sleep 30"}, 300), "started\n");
    EXPECT_LT(clock.elapsed(), 5000);
}
