#include "updater/Release.h"

#include <gtest/gtest.h>

TEST(Versions, ComparisonTable) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},      {"1.9", "1.10", false},
        {"V1.2", "1.2.0", false},   {"1.2.0", "V1.2", false},
        {"1.3-beta", "1.3", false}, {"1.3", "1.3-beta", false},
        {"1..2", "1.1", true},      {"1..2", "1.2", false},
        {"1.2.x", "1.2", false},    {"1.2.1", "1.2.x", true},
        {" v 2.0 V", "1.9", true},  {"", "0", false},
        {"0.0.1", "", true},        {"---", "0.0.1", false},
        {"+3", "2", true},          {"99999999999999999999", "1", false},  // out of range counts as 0
        {"abc.5", "0.4", true},
    };
    for (const Case& c : cases) EXPECT_EQ(Versions::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
    EXPECT_EQ(Versions::parts("1.2.x"), (QList<qint64>{1, 2, 0}));
    EXPECT_EQ(Versions::parts("1..2"), (QList<qint64>{1, 2}));
    EXPECT_TRUE(Versions::parts("v").isEmpty());
    EXPECT_EQ(Versions::strip(" vV1.2vV "), "1.2");
}

namespace {
Release withAssets(QStringList names) {
    Release r;
    for (const QString& n : names) r.assets.append({n, 10, "https://github.com/x/" + n});
    return r;
}
}  // namespace

TEST(Release, PackageAndChecksumChoice) {
    EXPECT_EQ(withAssets({"notes.txt", "Vorla-2.0.zip"}).package()->name, "Vorla-2.0.zip");
    EXPECT_EQ(withAssets({"Vorla.zip", "Vorla-update.zip"}).package()->name, "Vorla-update.zip");
    EXPECT_EQ(withAssets({"VORLA-UPDATE.ZIP", "a.zip"}).package()->name, "VORLA-UPDATE.ZIP");
    EXPECT_FALSE(withAssets({"Vorla.tar.gz"}).package());
    EXPECT_EQ(withAssets({"a.zip", "x.SHA256", "a.zip.sha256"}).checksum()->name, "x.SHA256");
    EXPECT_FALSE(withAssets({"a.zip"}).checksum());
}

TEST(ReleaseJson, ReadsReleasesAndRefusesIncompleteOnes) {
    const QByteArray good = R"([{"tag_name":"v1.2","name":null,"body":"notes","published_at":"2024-05-01T09:30:00Z",
        "html_url":"https://github.com/vorla/vorla/releases/v1.2","prerelease":false,"draft":false,"extra":1,
        "assets":[{"name":"Vorla-update.zip","size":1234,"browser_download_url":"https://github.com/a.zip"}]}])";
    const auto list = ReleaseJson::parseList(good);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1);
    EXPECT_EQ(list->first().tagName, "v1.2");
    EXPECT_FALSE(list->first().name);
    EXPECT_EQ(list->first().body, "notes");
    EXPECT_EQ(list->first().assets.first().size, 1234);

    const char* broken[] = {
        R"([{"tag_name":"1","prerelease":false,"draft":false,"assets":[]}])",                // no html_url
        R"([{"tag_name":"1","html_url":"h","prerelease":"no","draft":false,"assets":[]}])",  // wrong type
        R"([{"tag_name":"1","html_url":"h","prerelease":false,"draft":false,"assets":[{"name":"a","size":1}]}])",
        R"([{"tag_name":"1","html_url":"h","prerelease":false,"draft":false,"assets":[],"name":5}])",
        R"({"message":"x"})",
        "not json",
    };
    for (const char* b : broken) EXPECT_FALSE(ReleaseJson::parseList(b)) << b;
}

TEST(DownloadHosts, OnlyHttpsToListedDomainsOrLoopbackTestHosts) {
    const QStringList hosts{"github.com", "githubusercontent.com", "127.0.0.1"};
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://github.com/a.zip", true},
        {"https://objects.githubusercontent.com/a.zip", true},
        {"https://evilgithub.com/a.zip", false},  // no "." before the domain
        {"https://github.com.evil.org/a.zip", false},
        {"http://github.com/a.zip", false},  // plain http off this machine
        {"ftp://github.com/a.zip", false},
        {"http://127.0.0.1:8080/a.zip", true},
        {"http://127.0.0.2/a.zip", false},  // loopback, but not a listed host
        {"https://user@github.com/a.zip", false},
        {"/relative.zip", false},
    };
    for (const Case& c : cases) EXPECT_EQ(DownloadHosts::allowed(QUrl(c.url), hosts), c.ok) << c.url;
}
