#include "UpdaterTestSupport.h"
#include "updater/UpdateCard.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {
Release sample() {
    Release r;
    r.tagName = "V2.0-beta";
    r.prerelease = true;
    r.name = "Spring";
    r.publishedAt = "2024-05-01T09:30:00Z";
    r.htmlUrl = "https://github.com/vorla/vorla/releases/V2.0-beta";
    r.body = "Notes ![pixel](http://127.0.0.1:9/p.png) [home](https://example.org) [file](file:///etc/passwd)";
    return r;
}
}  // namespace

TEST(ReleaseDetails, RowsFollowWhatTheReleaseCarries) {
    Release r = sample();
    auto keys = [](const Release& rel) {
        QStringList k;
        for (const auto& row : ReleaseDetails::rows(rel)) k << row.first;
        return k;
    };
    EXPECT_EQ(keys(r), (QStringList{"Version", "Title", "Released"}));
    EXPECT_EQ(ReleaseDetails::rows(r).first().second, "V2.0-beta (pre-release)");
    r.assets = {{"Vorla-update.zip", 2048, "https://github.com/a.zip"}};
    r.name = "";
    r.publishedAt = "2024-05-01T09:30:00.123Z";  // fractional seconds are not read
    EXPECT_EQ(keys(r), (QStringList{"Version", "Package"}));
    EXPECT_EQ(ReleaseDetails::rows(r).last().second, "Vorla-update.zip · 2 KB");
    EXPECT_TRUE(ReleaseDetails::releasedText("yesterday").isEmpty());
}

TEST(UpdateCard, TextsOfTheHeaderAndTheInstallButton) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    EXPECT_EQ(UpdateCard::buildLine("7", std::nullopt, now), "Build 7");
    EXPECT_EQ(UpdateCard::buildLine("7", now.addSecs(-300), now), "Build 7 · checked 5 minutes ago");
    EXPECT_EQ(UpdateCard::relativeTime(now.addSecs(-90000), now), "yesterday");
    Release r = sample();
    EXPECT_EQ(UpdateCard::installTitle(r), "No package attached");
    r.assets = {{"Vorla.zip", 2048, "https://github.com/a.zip"}};
    EXPECT_EQ(UpdateCard::installTitle(r), "Download & install (2 KB)");
}

TEST(UpdateCard, InstallButtonIsDisabledWithoutAPackage) {
    resetDefaults();
    Updater u{Defaults::shared()};
    u.preview(Updater::State::of(Updater::State::Kind::available), sample());
    UpdateCard card(u);
    auto* install = card.findChild<QPushButton*>("installButton");
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(card.findChild<QPushButton*>("releasePageButton"));
    EXPECT_TRUE(card.findChild<ReleaseNotesView*>());

    // The three switches store their keys.
    const QList<QCheckBox*> switches = card.findChildren<QCheckBox*>();
    ASSERT_EQ(switches.size(), 3);
    EXPECT_TRUE(switches[0]->isChecked());
    switches[2]->click();
    EXPECT_TRUE(Defaults::shared().flag(Settings::Key::UpdatePre));
    switches[1]->click();
    EXPECT_TRUE(Defaults::shared().flag(Settings::Key::UpdateAutoInstall));
    QCoreApplication::processEvents();

    // Other states rebuild the card on change.
    u.preview(Updater::State::of(Updater::State::Kind::checking), sample());
    QCoreApplication::processEvents();
    EXPECT_FALSE(card.findChild<QPushButton*>("checkButton"));
    EXPECT_FALSE(card.findChild<ReleaseNotesView*>());
}

TEST(ReleaseNotesView, LoadsNothingAndOpensOnlyWebLinks) {
    ReleaseNotesView view(*sample().body);
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:9/p.png")).isValid());
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
    EXPECT_FALSE(view.openLinks());
    EXPECT_TRUE(ReleaseNotesView::mayOpen(QUrl("https://example.org")));
    EXPECT_TRUE(ReleaseNotesView::mayOpen(QUrl("http://example.org/x")));
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "vorla://x", "https://"})
        EXPECT_FALSE(ReleaseNotesView::mayOpen(QUrl(bad))) << bad;
    // Raw HTML in the notes stays text.
    ReleaseNotesView html("<img src=\"http://127.0.0.1:9/x.png\"><b>bold</b>");
    EXPECT_TRUE(html.toPlainText().contains("<b>bold</b>"));
}
