// Every input in tests/fuzz/corpus/<target>/ goes through its fuzz target on
// every test run: what a fuzzer once found stays found. A target aborts on a
// broken invariant, which fails the test run.
#include "TestUtil.h"

#include "FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
int replay(const QString& target, int (*run)(const uint8_t*, size_t)) {
    const QDir dir(QDir::cleanPath(fixturePath("../corpus/" + target)));
    int count = 0;
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(run(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), 0);
        ++count;
    }
    return count;
}
}  // namespace

TEST(FuzzCorpus, HttpRequests) { EXPECT_GT(replay("httpRequest", Fuzz::httpRequest), 0); }
TEST(FuzzCorpus, SealedBoxes) { EXPECT_GT(replay("screenOpen", Fuzz::screenOpen), 0); }
TEST(FuzzCorpus, ControlEvents) { EXPECT_GT(replay("controlEvent", Fuzz::controlEvent), 0); }
TEST(FuzzCorpus, RelayRequests) { EXPECT_GT(replay("relayRequest", Fuzz::relayRequest), 0); }
TEST(FuzzCorpus, RelayFrames) { EXPECT_GT(replay("relayFrames", Fuzz::relayFrames), 0); }
TEST(FuzzCorpus, RelayServer) { EXPECT_GT(replay("relayServer", Fuzz::relayServer), 0); }
