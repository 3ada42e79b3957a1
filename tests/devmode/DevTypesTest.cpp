#include "devmode/DevTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {
DevProc proc(qint32 id, const QString& name, bool stopped, double ram = 0) {
    DevProc p;
    p.id = id;
    p.name = name;
    p.stopped = stopped;
    p.ramMB = ram;
    return p;
}
}  // namespace

TEST(DevTypes, RawValuesRoundTripAndOnlyExactTextsMatch) {
    for (DevKind k : allDevKinds()) EXPECT_EQ(devKindFromTitle(devKindTitle(k)), k);
    for (DevMode m : allDevModes()) EXPECT_EQ(devModeFromTitle(devModeTitle(m)), m);
    EXPECT_EQ(allDevKinds().size(), 5);
    EXPECT_EQ(devKindTitle(allDevKinds().back()), "Dev servers");
    EXPECT_FALSE(devKindFromTitle("apps"));
    EXPECT_FALSE(devModeFromTitle("pause"));
    EXPECT_EQ(devModeTitle(allDevModes().front()), "Hibernate");
}

TEST(DevTypes, BrowserTabsHibernatedOnlyWhileTheMainProcessRuns) {
    DevItem b{"app:/b", "Chromium", DevKind::browser, "/b", {}, 0};
    b.procs = {proc(1, "chrome", false, 100), proc(2, "chrome (Renderer)", true, 50),
               proc(3, "chrome (GPU)", true, 25)};
    EXPECT_TRUE(b.tabsHibernated());
    EXPECT_TRUE(b.frozen());
    EXPECT_FALSE(b.paused());
    EXPECT_EQ(b.frozenTargets().size(), 2);
    EXPECT_DOUBLE_EQ(b.ramMB(), 175);
    b.procs[0].stopped = true;
    EXPECT_FALSE(b.tabsHibernated());
    EXPECT_TRUE(b.paused());
    EXPECT_EQ(b.stoppedCount(), 3);

    // Without helper markers nothing is a tab, whatever is stopped; an app never has tabs.
    DevItem plain{"app:/p", "P", DevKind::browser, "/p", {proc(4, "firefox", true), proc(5, "firefox", false)}, 0};
    EXPECT_TRUE(plain.frozenTargets().isEmpty());
    EXPECT_FALSE(plain.tabsHibernated());
    DevItem app = b;
    app.kind = DevKind::app;
    app.procs[0].stopped = false;
    EXPECT_FALSE(app.tabsHibernated());
    EXPECT_FALSE(DevItem{}.paused());
}

TEST(DevStoreFormats, HibernatedRecordsLeaveAbsentMembersOut) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'755'000'000'500, QTimeZone::utc());
    QVector<HibernatedItem> list = {
        {"app:/usr/share/applications/code.desktop",
         "Visual Studio Code",
         "app",
         QString("/usr/share/applications/code.desktop"),
         {},
         {},
         when},
        {"emu", "Android Emulator", "emu", {}, {}, QString("/home/u/Android/Sdk/emulator/emulator"), when},
    };
    const QByteArray data = DevStore::encodeHibernated(list);
    EXPECT_FALSE(data.contains("\n") || data.contains("\": ")) << data.constData();  // compact
    const QJsonArray a = QJsonDocument::fromJson(data).array();
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(a[0].toObject().keys(), (QStringList{"appPath", "id", "kind", "name", "time"}));
    EXPECT_EQ(a[1].toObject().keys(), (QStringList{"emulatorPath", "id", "kind", "name", "time"}));
    EXPECT_DOUBLE_EQ(a[0].toObject().value("time").toDouble(), 1755000000.5);
    EXPECT_FALSE(data.contains("null"));

    bool older = true;
    const auto back = DevStore::decodeHibernated(data, &older);
    ASSERT_TRUE(back);
    EXPECT_FALSE(older);
    ASSERT_EQ(back->size(), 2);
    EXPECT_EQ((*back)[0].appPath, list[0].appPath);
    EXPECT_FALSE((*back)[1].avd);
    EXPECT_EQ((*back)[1].emulatorPath, list[1].emulatorPath);
    EXPECT_EQ((*back)[1].date, when);
}

// Earlier versions counted a record's "date" from 2001-01-01; today's "time"
// is Unix time. Both read, and the older form says so.
TEST(DevStoreFormats, OlderDatesCountFrom2001) {
    const auto utc = [](int y, int m, int d, int s) {
        return QDateTime(QDate(y, m, d), QTime(0, 0), QTimeZone::utc()).addSecs(s);
    };
    const struct {
        const char* data;
        QDateTime date;
        bool older;
    } cases[] = {
        {R"([{"id":"a","name":"A","kind":"app","date":86400.5}])", utc(2001, 1, 2, 0).addMSecs(500), true},
        {R"([{"id":"a","name":"A","kind":"app","time":86400.5}])", utc(1970, 1, 2, 0).addMSecs(500), false},
        {R"([{"id":"a","name":"A","kind":"app","time":1800000000,"date":5}])",
         QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        bool older = !c.older;
        const auto list = DevStore::decodeHibernated(c.data, &older);
        ASSERT_TRUE(list && list->size() == 1);
        EXPECT_EQ(list->first().date, c.date);
        EXPECT_EQ(older, c.older);
    }
}

TEST(DevStoreFormats, HibernatedDataThatDoesNotDecode) {
    struct Case {
        const char* data;
        bool readable;
    };
    const Case cases[] = {
        {R"([{"id":"a","name":"A","kind":"app","date":1}])", true},
        {R"([{"id":"a","name":"A","kind":"app","date":1,"avd":null,"extra":5}])", true},  // null = absent
        {R"([{"id":"a","name":"A","kind":"app","date":1},{"id":"b","name":"B","kind":"app"}])", false},  // no date
        {R"([{"id":"a","name":"A","kind":"app","date":"1"}])", false},
        {R"([{"id":"a","name":"A","kind":"app","time":"1"}])", false},
        {R"([{"id":"a","name":"A","kind":"app","time":null,"date":1}])", false},
        {R"([{"id":"a","name":"A","kind":"app","time":1}])", true},
        {R"([{"id":"a","name":"A","kind":"app","date":1,"avd":[1]}])", false},
        {R"([{"id":"a","name":"A","kind":"app","date":1,"appPath":7}])", false},
        {R"({"id":"a"})", false},
        {"not json", false},
        {"[]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(DevStore::decodeHibernated(c.data).has_value(), c.readable) << c.data;
}

TEST(DevStoreFormats, FrozenEntriesArePidColonName) {
    const QStringList stored = DevStore::encodeFrozen({{123, "node"}});
    EXPECT_EQ(stored, QStringList{"123:node"});
    const auto back = DevStore::decodeFrozen({"123:node", "x:y", "77", "9:a:b:c", "", "-5:neg", "12 :sp"});
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0].pid, 123);
    EXPECT_EQ(back[0].name, "node");
    EXPECT_EQ(back[1].pid, 77);
    EXPECT_EQ(back[1].name, "");
    EXPECT_EQ(back[2].pid, 9);
    EXPECT_EQ(back[2].name, "a:b:c");  // the name may hold colons
}
