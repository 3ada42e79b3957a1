#include "UpdaterTestSupport.h"

#include <gtest/gtest.h>

using Kind = Updater::State::Kind;

TEST(UpdaterQuery, SendsTheReleaseRequestWithItsHeaders) {
    FakeReleaseHost host;
    useHost(host);
    host.set(kReleasesPath, 200, releasesJson({{"v0.1"}}));
    Updater u{Defaults::shared()};
    QCoro::waitFor(u.check(false));
    EXPECT_EQ(host.hits(kReleasesPath), 1);
    EXPECT_EQ(host.lastHeaders().value("accept"), "application/vnd.github+json");
    EXPECT_EQ(host.lastHeaders().value("user-agent"), "Vorla-Updater");
    EXPECT_EQ(u.state().kind, Kind::upToDate);
    // A trailing slash on the base does not double up.
    qputenv("VORLA_RELEASES_API", (host.base() + "/").toUtf8());
    EXPECT_EQ(Updater::releasesUrl().toString(), host.base() + kReleasesPath);
}

TEST(UpdaterQuery, ChoosesTheNewestEligibleRelease) {
    struct Case {
        const char* name;
        QList<ReleaseSpec> releases;
        bool pre;
        Kind state;
        QString latestTag;  // empty: none
    };
    const QString running = Updater::currentVersion();  // 1.0.0 for a build from source
    ASSERT_FALSE(Versions::isNewer(running, "1.0.0"));
    const Case cases[] = {
        {"same version with a V", {{"V" + running}}, false, Kind::upToDate, "V" + running},
        {"newer", {{"99.0.1"}}, false, Kind::available, "99.0.1"},
        {"pre-release ignored", {{"99.0.0-rc1", true}, {"0.5"}}, false, Kind::upToDate, "0.5"},
        {"pre-release taken", {{"99.0.0-rc1", true}, {"0.5"}}, true, Kind::available, "99.0.0-rc1"},
        {"only pre-releases", {{"99.0.0-rc1", true}}, false, Kind::noReleases, ""},
        {"drafts skipped", {{"99.0", false, true}, {"0.9"}}, false, Kind::upToDate, "0.9"},
        {"drafts only", {{"99.0", false, true}}, true, Kind::noReleases, ""},
        {"empty list", {}, false, Kind::noReleases, ""},
        {"first of equals wins", {{"1.3"}, {"V1.3"}, {"1.2"}}, false, Kind::available, "1.3"},
        {"later newer wins", {{"1.3"}, {"1.10"}}, false, Kind::available, "1.10"},
    };
    for (const Case& c : cases) {
        FakeReleaseHost host;
        useHost(host);
        host.set(kReleasesPath, 200, releasesJson(c.releases));
        Updater u{Defaults::shared()};
        u.setIncludePrerelease(c.pre);
        EXPECT_EQ(Defaults::shared().get(Settings::Key::UpdatePre).toBool(), c.pre);
        QCoro::waitFor(u.check(false));
        EXPECT_EQ(u.state().kind, c.state) << c.name;
        EXPECT_EQ(u.latest() ? u.latest()->tagName : QString(), c.latestTag) << c.name;
        EXPECT_EQ(u.updateAvailable(), c.state == Kind::available) << c.name;
        EXPECT_TRUE(u.lastChecked().has_value()) << c.name;
    }
}

TEST(UpdaterQuery, NotFoundMeansNoReleasesAndIsStamped) {
    FakeReleaseHost host;
    useHost(host);
    host.set(kReleasesPath, 200, releasesJson({{"99.0"}}));
    Updater u{Defaults::shared()};
    QCoro::waitFor(u.check(false));
    ASSERT_TRUE(u.latest());
    host.set(kReleasesPath, 404, "{}");
    QCoro::waitFor(u.check(true));
    EXPECT_EQ(u.state().kind, Kind::noReleases);
    EXPECT_FALSE(u.latest());
    EXPECT_TRUE(u.lastChecked());
}

TEST(UpdaterQuery, FailuresShowOnlyForTheCardsQuery) {
    struct Case {
        int status;
        QByteArray body;
        QString text;  // empty: any text
    };
    const Case cases[] = {
        {500, "oops", "GitHub returned HTTP 500"},
        {403, "{}", "GitHub returned HTTP 403"},
        {200, R"([{"tag_name":"1","prerelease":false,"draft":false,"assets":[]}])", ""},  // no html_url
        {200, "not json", ""},
    };
    for (const Case& c : cases) {
        FakeReleaseHost host;
        useHost(host);
        host.set(kReleasesPath, c.status, c.body);
        Updater silent{Defaults::shared()};
        QCoro::waitFor(silent.check(true));
        EXPECT_EQ(silent.state().kind, Kind::idle) << c.status;
        EXPECT_FALSE(silent.lastChecked()) << "a failed launch query is not stamped";

        Updater card{Defaults::shared()};
        QCoro::waitFor(card.check(false));
        EXPECT_EQ(card.state().kind, Kind::error);
        if (!c.text.isEmpty()) { EXPECT_EQ(card.state().text, c.text); }
        EXPECT_FALSE(card.state().text.isEmpty());
        EXPECT_FALSE(card.lastChecked());
    }
}

TEST(UpdaterQuery, UnreachableHostIsAnErrorWithTheTransportsText) {
    FakeReleaseHost host;
    useHost(host);
    qputenv("VORLA_RELEASES_API", "http://127.0.0.1:9");
    Updater u{Defaults::shared()};
    QCoro::waitFor(u.check(false));
    EXPECT_EQ(u.state().kind, Kind::error);
    EXPECT_FALSE(u.state().text.isEmpty());
}

TEST(UpdaterQuery, LaunchCheckRunsEverySixHoursAtMost) {
    FakeReleaseHost host;
    useHost(host);
    host.set(kReleasesPath, 200, releasesJson({{"0.1"}}));
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    Updater u{Defaults::shared()};
    u.setClock([&now] { return now; });
    auto launchQueries = [&] {
        const int before = host.hits(kReleasesPath);
        if (!u.autoCheckIfNeeded()) return 0;
        EXPECT_TRUE(waitUntil([&] { return host.hits(kReleasesPath) > before && u.lastChecked() == now; }, 5000));
        return host.hits(kReleasesPath) - before;
    };
    EXPECT_EQ(launchQueries(), 1) << "never checked";
    ASSERT_EQ(u.lastChecked(), now);
    const QDateTime stamped = now;
    now = stamped.addSecs(5 * 3600 + 59 * 60);
    EXPECT_EQ(launchQueries(), 0) << "5 h 59 min";
    now = stamped.addSecs(6 * 3600);
    EXPECT_EQ(launchQueries(), 1) << "6 h";
    now = now.addSecs(-3600);  // a stamp in the future counts as recent
    EXPECT_EQ(launchQueries(), 0);
    now = now.addSecs(24 * 3600);
    u.setAutoCheck(false);
    EXPECT_EQ(launchQueries(), 0) << "automatic checks off";
}
