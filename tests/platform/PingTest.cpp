// What ping's output says about the echo, and which targets reach ping at all.

#include "TestUtil.h"

#include "platform/Ping.h"

#include <gtest/gtest.h>

TEST(PingParse, CapturedOutputs) {
    struct Case {
        const char* fixture;
        bool online;
        std::optional<double> latency;
    };
    const Case cases[] = {
        {"ping/reply.txt", true, 14.731},
        {"ping/loopback.txt", true, 0.035},
        {"ping/loss.txt", false, std::nullopt},  // the summary's "time 0ms" is no reply
        {"ping/unreachable.txt", false, std::nullopt},
        {"ping/unknown-host.txt", false, std::nullopt},  // ping writes only to standard error
        {"ping/unknown-host.stderr.txt", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Ping::Result r = Ping::parse(QString::fromUtf8(readFixture(c.fixture)));
        EXPECT_EQ(r.online, c.online);
        EXPECT_EQ(r.latency, c.latency);
    }
}

TEST(PingParse, ReplyWhoseTimeDoesNotParseIsOnlineWithoutLatency) {
    const Ping::Result r = Ping::parse("64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=1.2.3 ms\n");
    EXPECT_TRUE(r.online);
    EXPECT_FALSE(r.latency.has_value());
    // Slow replies are printed without a fraction.
    EXPECT_EQ(Ping::parse("64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=1204 ms\n").latency, 1204.0);
}

TEST(PingArguments, OneRequestTwoSecondWaitIPv4Only) {
    EXPECT_EQ(Ping::arguments("127.0.0.1"), QStringList({"-c", "1", "-W", "2", "127.0.0.1"}));
    for (const char* bad : {"", "-f", "-c 1000", "localhost", "example.org", "::1", "1.2.3", "1.2.3.4 -f", "256.1.1.1"})
        EXPECT_FALSE(Ping::arguments(QString::fromLatin1(bad)).has_value()) << bad;
}
