// The system line of the Dashboard's host card from os-release.

#include "TestUtil.h"

#include "platform/OsRelease.h"

#include <gtest/gtest.h>

TEST(OsRelease, NameAndVersionFromEitherCopy) {
    struct Case {
        const char* tree;
        QString line;
    };
    const Case cases[] = {
        {"debian", "Debian GNU/Linux 12"},  // NAME and VERSION_ID, not PRETTY_NAME
        {"usrlib", "Fedora Linux 40"},      // only the distribution's copy in /usr/lib
        {"rolling", "Arch Linux"},          // no version at all
        {"missing", "Linux"},               // nothing readable: the format's default name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        EXPECT_EQ(OsRelease::read(fixturePath(QStringLiteral("osrelease/%1/etc").arg(QLatin1String(c.tree)))), c.line);
    }
}

TEST(OsRelease, DescribeFallsBackToLinux) {
    EXPECT_EQ(OsRelease::describe({{"VERSION_ID", "24.04"}}), "Linux 24.04");
    EXPECT_EQ(OsRelease::describe({{"NAME", "  Ubuntu "}, {"VERSION_ID", "24.04"}}), "Ubuntu 24.04");
}
