#include "TestUtil.h"

#include "platform/Defaults.h"
#include "platform/SettingsKeys.h"

#include <QSet>
#include <gtest/gtest.h>

using Settings::Key;

TEST(SettingsKeys, TheTableIsInEnumOrderWithUniqueNames) {
    QSet<QString> names;
    for (int i = 0; i <= static_cast<int>(Key::PowerLidByUs); ++i) {
        const auto key = static_cast<Key>(i);
        EXPECT_EQ(Settings::entry(key).key, key) << i;
        EXPECT_EQ(Settings::entry(key).fallback.type(), Settings::entry(key).type) << Settings::name(key).toStdString();
        EXPECT_FALSE(names.contains(Settings::name(key))) << Settings::name(key).toStdString();
        names.insert(Settings::name(key));
        EXPECT_EQ(Settings::find(Settings::name(key)), &Settings::entry(key));
    }
    EXPECT_EQ(Settings::find("no.such.key"), nullptr);
    EXPECT_EQ(Settings::moduleKey("CPU"), "mod.cpu");
}

TEST(SettingsKeys, ValuesOfAnotherTypeReadAsTheFallback) {
    struct Case {
        Key key;
        QJsonValue stored;  // Undefined: nothing stored
        QJsonValue expected;
    };
    const Case cases[] = {
        {Key::ModOverview, QJsonValue(), true},
        {Key::ModOverview, false, false},
        {Key::ModOverview, "no", true},
        {Key::DemoMode, 1, false},
        {Key::DemoMode, true, true},
        {Key::Interval, "5", 2.0},
        {Key::Interval, 5, 5.0},
        {Key::RemotePort, QJsonValue(), 8765.0},
        {Key::TempUnit, false, "C"},
        {Key::TempUnit, "F", "F"},
    };
    for (const Case& c : cases) {
        resetDefaults();
        if (!c.stored.isUndefined()) Defaults::shared().set(c.key, c.stored);
        EXPECT_EQ(Defaults::shared().get(c.key), c.expected) << Settings::name(c.key).toStdString();
    }
    resetDefaults();
}
