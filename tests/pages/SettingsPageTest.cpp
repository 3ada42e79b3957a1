#include "PagesTestSupport.h"
#include "TestUtil.h"

#include "metrics/Perf.h"
#include "ui/PageHost.h"
#include "pages/SettingsCards.h"
#include "pages/SettingsPage.h"
#include "ui/SettingsWidgets.h"
#include "platform/AppVersion.h"
#include "platform/Autostart.h"
#include "platform/Defaults.h"
#include "ui/GlassCard.h"
#include "ui/Lang.h"
#include "ui/Looks.h"
#include "ui/PageHeader.h"
#include "ui/Picker.h"
#include "updater/Updater.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "ui/FlowGrid.h"

#include <gtest/gtest.h>

namespace {

class SettingsPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        PageHost::shared().clear();
        Lang::shared().setCode(QStringLiteral("en"));
        QFile::remove(Autostart::entryPath());
    }
    void TearDown() override {
        PageHost::shared().clear();
        Lang::shared().setCode(QStringLiteral("en"));
        Perf::shared().setSystemState(false, ThermalState::nominal);
        QFile::remove(Autostart::entryPath());
        QDir(QFileInfo(Autostart::entryPath()).absolutePath()).removeRecursively();
        QFile::remove(QFileInfo(Autostart::entryPath()).absolutePath());
        resetDefaults();
    }
    BlankStore store;
};

}  // namespace

TEST_F(SettingsPageTest, WithNothingStored) {
    SettingsPage page(*store, Defaults::shared());
    EXPECT_EQ(page.intervalPicker()->value(), 2.0);
    EXPECT_EQ(page.intervalPicker()->optionText(page.intervalPicker()->currentIndex()), "2 sec");
    EXPECT_EQ(page.temperaturePicker()->value(), "C");
    EXPECT_TRUE(page.taskbarSwitch()->isOn());
    EXPECT_FALSE(page.loginSwitch()->isOn());
    EXPECT_TRUE(page.overviewSwitch()->isOn());
    ASSERT_EQ(page.moduleSwitches().size(), 10);
    for (SwitchRow* row : page.moduleSwitches()) EXPECT_FALSE(row->isOn()) << row->title().toStdString();
    EXPECT_EQ(page.moduleSwitches().first()->page(), Page::cpu);
    EXPECT_EQ(page.moduleSwitches().last()->page(), Page::bluetooth);
    EXPECT_TRUE(page.message().isEmpty());
}

TEST_F(SettingsPageTest, CardsInOrder) {
    auto titles = [](const SettingsPage& page) {
        QStringList out;
        for (const GlassCard* c : page.cards()) out << c->title();
        return out;
    };
    const QStringList own{"About", "Language", "Theme", "Performance", "General", "Panel modules", "Backup"};
    EXPECT_EQ(titles(SettingsPage(*store, Defaults::shared())), own);

    // A registered Update card stands second, under About.
    QPointer<QWidget> update;
    PageHost::shared().setUpdateCard([&update](QWidget* parent) {
        update = new GlassCard(QStringLiteral("Software update"), QString(), QColor(), nullptr, parent);
        return update.data();
    });
    SettingsPage page(*store, Defaults::shared());
    ASSERT_TRUE(update);
    auto* column = page.layout();
    EXPECT_EQ(column->itemAt(0)->widget(), page.cards().first());
    EXPECT_EQ(column->itemAt(1)->widget(), update.data());
}

TEST_F(SettingsPageTest, IntervalPicker) {
    store->setInterval(4);  // not one of the rows
    SettingsPage page(*store, Defaults::shared());
    QStringList rows;
    for (int i = 0; i < page.intervalPicker()->count(); ++i) rows << page.intervalPicker()->optionText(i);
    EXPECT_EQ(rows, (QStringList{"1 sec", "2 sec", "3 sec", "5 sec", "10 sec"}));
    EXPECT_FALSE(page.intervalPicker()->value().isValid()) << "no row selected";
    page.intervalPicker()->choose(3);
    EXPECT_EQ(store->interval(), 5);
    EXPECT_EQ(Defaults::shared().number(Settings::Key::Interval), 5);
    // A change made elsewhere moves the picker.
    store->setInterval(10);
    EXPECT_EQ(page.intervalPicker()->value(), 10.0);
}

TEST_F(SettingsPageTest, SwitchesWriteTheirKeysAndFollowThem) {
    SettingsPage page(*store, Defaults::shared());
    SwitchRow* cpu = page.moduleSwitches().first();
    cpu->button()->click();
    EXPECT_TRUE(Defaults::shared().boolValue("mod.cpu"));
    EXPECT_TRUE(ModuleToggle::storedValue(Defaults::shared(), Page::cpu))
        << "the CPU page header's switch reads the same key";

    // The header's switch (or an import) moves this one.
    Defaults::shared().set("mod.gpu", true);
    EXPECT_TRUE(page.moduleSwitches()[1]->isOn());
    Defaults::shared().set("mod.overview", false);
    EXPECT_FALSE(page.overviewSwitch()->isOn());

    page.temperaturePicker()->choose(1);
    EXPECT_EQ(Defaults::shared().text(Settings::Key::TempUnit), "F");
    page.taskbarSwitch()->button()->click();
    EXPECT_FALSE(Defaults::shared().flag(Settings::Key::ShowTaskbarEntry));
    EXPECT_FALSE(page.taskbarSwitch()->isOn());
}

TEST_F(SettingsPageTest, StartAtLogin) {
    SettingsPage page(*store, Defaults::shared());
    page.loginSwitch()->button()->click();
    EXPECT_TRUE(page.loginSwitch()->isOn());
    EXPECT_TRUE(Autostart::isEnabled());
    EXPECT_TRUE(page.message().isEmpty());
    page.loginSwitch()->button()->click();
    EXPECT_FALSE(page.loginSwitch()->isOn());
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));

    // A refused registration: the switch returns and the message says why.
    const QString folder = QFileInfo(Autostart::entryPath()).absolutePath();
    QDir().rmdir(folder);
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    page.loginSwitch()->button()->click();
    EXPECT_FALSE(page.loginSwitch()->isOn());
    EXPECT_TRUE(page.message().startsWith("Login item: ")) << page.message().toStdString();
    EXPECT_GT(page.message().size(), QString("Login item: ").size());
}

TEST_F(SettingsPageTest, BackupButtonsUseTheChosenFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Vorla-settings.json");
    QString answer;
    QList<SettingsPage::FileDialog> asked;
    SettingsPage page(*store, Defaults::shared());
    page.setFileChooser([&](SettingsPage::FileDialog kind, QWidget*) {
        asked << kind;
        return answer;
    });

    page.exportButton()->click();  // cancelled
    EXPECT_TRUE(page.message().isEmpty());
    EXPECT_FALSE(QFile::exists(file));

    Defaults::shared().set("interval", 3);
    answer = file;
    page.exportButton()->click();
    EXPECT_EQ(page.message(), "Saved");
    EXPECT_TRUE(QFile::exists(file));

    page.resetButton()->click();
    EXPECT_EQ(page.message(), "Reset. Restart the app");
    EXPECT_FALSE(Defaults::shared().contains("interval"));

    page.importButton()->click();
    EXPECT_EQ(page.message(), "Imported. Restart to apply everything");
    EXPECT_EQ(Defaults::shared().number("interval"), 3.0);
    EXPECT_EQ(asked, (QList<SettingsPage::FileDialog>{SettingsPage::FileDialog::save, SettingsPage::FileDialog::save,
                                                      SettingsPage::FileDialog::open}));

    // A file that is no settings file leaves the last message as it was.
    QFile bad(dir.filePath("bad.json"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[1, 2]");
    bad.close();
    answer = bad.fileName();
    page.importButton()->click();
    EXPECT_EQ(page.message(), "Imported. Restart to apply everything");
}

TEST_F(SettingsPageTest, Malay) {
    Lang::shared().setCode(QStringLiteral("ms"));
    SettingsPage page(*store, Defaults::shared());
    EXPECT_EQ(page.intervalPicker()->optionText(0), "1 saat");
    EXPECT_EQ(page.overviewSwitch()->title(), "Ringkasan");
    QTemporaryDir dir;
    page.setFileChooser([&](SettingsPage::FileDialog, QWidget*) { return dir.filePath("x.json"); });
    page.exportSettings();
    EXPECT_EQ(page.shownMessage(), "Disimpan");

    LanguageCard language;
    EXPECT_EQ(language.picker()->optionText(0), "English");
    EXPECT_EQ(language.picker()->optionText(1), "Bahasa Melayu");
    EXPECT_EQ(language.picker()->value(), "ms");
    LookCard look;
    QStringList appearances;
    for (int i = 0; i < look.appearancePicker()->count(); ++i) appearances << look.appearancePicker()->optionText(i);
    EXPECT_EQ(appearances, (QStringList{"Auto", "Cerah", "Gelap"}));
}

TEST_F(SettingsPageTest, LanguageCardChoosesTheLanguage) {
    LanguageCard card;
    QSignalSpy changed(&Lang::shared(), &Lang::codeChanged);
    card.picker()->choose(1);
    settle();
    EXPECT_EQ(Lang::shared().code(), "ms");
    EXPECT_EQ(Defaults::shared().storedValue("lang"), "ms");
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SettingsPageTest, PerformanceCaptionFollowsSaverMode) {
    PerformanceCard card(Defaults::shared());
    EXPECT_EQ(card.picker()->value(), "auto");
    Perf::shared().setSystemState(false, ThermalState::nominal);
    card.picker()->choose(1);  // "Always"
    EXPECT_EQ(Defaults::shared().text(Settings::Key::PerfReduce), "always");
    EXPECT_TRUE(Perf::shared().lite());
    EXPECT_EQ(card.caption(), PerformanceCard::captionFor(true));
    // "Never" while the system asks for power saving.
    Perf::shared().setSystemState(true, ThermalState::nominal);
    card.picker()->choose(2);
    EXPECT_FALSE(Perf::shared().lite());
    EXPECT_EQ(card.caption(), PerformanceCard::captionFor(false));
}

TEST(AboutCard, VersionLine) {
    Lang::shared().setCode(QStringLiteral("en"));
    EXPECT_EQ(AboutCard::versionLine("1.4.2", "57"), "Version 1.4.2 (build 57)");
    Lang::shared().setCode(QStringLiteral("ms"));
    EXPECT_EQ(AboutCard::versionLine("1.4.2", "57"), "Versi 1.4.2 (binaan 57)");
    Lang::shared().setCode(QStringLiteral("en"));
    // The card and the updater read one source.
    EXPECT_EQ(Updater::currentVersion(), AppVersion::version());
    EXPECT_EQ(Updater::currentBuild(), AppVersion::build());
    EXPECT_EQ(AppVersion::version(), QStringLiteral(VORLA_VERSION));
    EXPECT_FALSE(AppVersion::build().isEmpty());
}

TEST(AboutCard, Links) {
    const QList<AboutCard::Link> links = AboutCard::links();
    ASSERT_EQ(links.size(), 5);
    QStringList titles;
    for (const auto& l : links) {
        titles << l.title;
        EXPECT_TRUE(isOpenableLink(l.destination)) << l.destination.toString().toStdString();
        EXPECT_FALSE(l.text.contains("://")) << "shown without scheme";
    }
    EXPECT_EQ(titles, (QStringList{"Developer website", "Contact", "Vorla website", "Releases", "Feedback"}));
    EXPECT_EQ(links[1].destination.scheme(), "mailto");
    EXPECT_EQ(QUrlQuery(links[1].destination).queryItemValue("subject"), "Vorla");
    EXPECT_EQ(links[2].destination, AboutCard::site());
    EXPECT_TRUE(links[3].destination.path().endsWith("/releases"));
    EXPECT_TRUE(links[4].destination.path().endsWith("/issues"));

    Lang::shared().setCode(QStringLiteral("ms"));
    AboutCard card;
    ASSERT_EQ(card.linkRows().size(), 5);
    EXPECT_EQ(card.linkRows()[4]->title(), "Maklum balas");
    EXPECT_EQ(card.linkRows()[4]->linkText(), "Laporkan isu atau idea");
    Lang::shared().setCode(QStringLiteral("en"));
    QList<QUrl> opened;
    card.linkRows()[0]->setOpener([&opened](const QUrl& u) { opened << u; });
    card.linkRows()[0]->activate();
    EXPECT_EQ(opened, QList<QUrl>{links[0].destination});
}

TEST(Links, OnlyWebAndMailOpen) {
    struct Case {
        const char* url;
        bool openable;
    };
    for (const Case& c :
         {Case{"https://vorla.app", true}, Case{"http://vorla.app/x", true}, Case{"HTTPS://vorla.app", true},
          Case{"mailto:hello@vorla.app?subject=Vorla", true}, Case{"file:///etc/passwd", false},
          Case{"javascript:alert(1)", false}, Case{"ftp://vorla.app", false}, Case{"vorla.app", false},
          Case{"https://", false}, Case{"mailto:", false}, Case{"", false}})
        EXPECT_EQ(isOpenableLink(QUrl(QString::fromLatin1(c.url))), c.openable) << c.url;
    EXPECT_FALSE(openLink(QUrl("file:///etc/passwd")));
}

TEST(PickerTest, TitleAndOptions) {
    Lang::shared().setCode(QStringLiteral("ms"));
    Picker p(QStringLiteral("Temperature"));
    p.addOption(QStringLiteral("Always"), 1);
    p.addVerbatimOption(QStringLiteral("Overview"), 2);
    Lang::shared().setCode(QStringLiteral("en"));
    EXPECT_EQ(p.title(), "Suhu");
    EXPECT_EQ(p.optionText(0), "Sentiasa");
    EXPECT_EQ(p.optionText(1), "Overview");
    EXPECT_FALSE(p.value().isValid());
    EXPECT_TRUE(p.setValue(2));
    EXPECT_EQ(p.comboBox()->currentIndex(), 1);
    EXPECT_FALSE(p.setValue(9));
    EXPECT_EQ(p.currentIndex(), -1);

    // Re-choosing the current option still reports.
    QSignalSpy chosen(&p, &Picker::chosen);
    p.setValue(1);
    emit p.comboBox()->activated(0);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.first().first(), QVariant(1));

    Picker segments(QStringLiteral("Theme"), Picker::Style::segmented);
    segments.setLabelHidden(true);
    segments.addOption(QStringLiteral("Gradient"), "gradient");
    segments.addOption(QStringLiteral("Flat"), "flat");
    EXPECT_EQ(segments.comboBox(), nullptr);
    QSignalSpy picked(&segments, &Picker::chosen);
    segments.choose(1);
    EXPECT_EQ(segments.value(), "flat");
    EXPECT_EQ(picked.count(), 1);
}

TEST(FlowGridTest, ColumnsFollowTheWidth) {
    struct Case {
        int width;
        int columns;
    };
    for (const Case& c :
         {Case{100, 1}, Case{170, 1}, Case{355, 1}, Case{356, 2}, Case{560, 3}, Case{913, 4}, Case{914, 5}})
        EXPECT_EQ(FlowGrid::columns(c.width, 170, 16), c.columns) << c.width;
}

TEST_F(SettingsPageTest, SettingsFileKeptAsideAtStartIsToldOnce) {
    const QString path = Defaults::shared().path();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"remoteToken": "pair-co)");
    }
    Defaults::shared().open(path);
    const QString kept = Defaults::shared().setAsidePath();
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(kept));

    SettingsPage page(*store, Defaults::shared());
    EXPECT_EQ(page.message(), "Your settings file could not be read and was kept as " + kept);
    Lang::shared().setCode(QStringLiteral("ms"));
    EXPECT_EQ(page.shownMessage(), "Fail settings awak tak dapat dibaca dan disimpan sebagai " + kept);

    SettingsPage again(*store, Defaults::shared());
    EXPECT_TRUE(again.message().isEmpty()) << "said once in a run, not by every rebuilt page";
}

namespace {
// What an editor does: writes its copy beside the file, then renames it over.
void editorSaves(const QString& path, const QByteArray& text) {
    QFile edit(path + ".edit");
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edit.write(text);
    edit.close();
    ASSERT_EQ(::rename(QFile::encodeName(path + ".edit").constData(), QFile::encodeName(path).constData()), 0);
}
}  // namespace

TEST_F(SettingsPageTest, WhatBefallsTheFileIsToldOnTheBackupCard) {
    // Settings whose folder cannot be made: a file stands where it would go.
    QTemporaryDir root;
    {
        QFile blocker(root.filePath("config"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Defaults unsaved(root.filePath("config/Vorla/settings.json"));
    const QString why = root.filePath("config/Vorla") + ": " + QString::fromLocal8Bit(::strerror(ENOTDIR));
    {
        SettingsPage page(*store, unsaved);
        EXPECT_EQ(page.shownFileNotice(), "Changes cannot be saved: " + why);
        EXPECT_EQ(SettingsPage::sidebarNotice(unsaved), "Not saved");
        Lang::shared().setCode(QStringLiteral("ms"));
        SettingsPage malay(*store, unsaved);
        EXPECT_EQ(malay.shownFileNotice(), "Perubahan tak dapat disimpan: " + why);
        Lang::shared().setCode(QStringLiteral("en"));
    }

    // A hand edit that does not parse, made while the page is shown.
    Defaults& d = Defaults::shared();
    d.set(Settings::Key::TempUnit, "F");
    SettingsPage page(*store, d);
    EXPECT_TRUE(page.shownFileNotice().isEmpty());
    EXPECT_TRUE(SettingsPage::sidebarNotice(d).isEmpty());
    editorSaves(d.path(), R"({"tempUnit": "C)");
    ASSERT_TRUE(waitUntil([&] { return !page.shownFileNotice().isEmpty(); }, 5000));
    EXPECT_EQ(page.shownFileNotice(), "Your edit of the settings file cannot be read; the settings stay as they were.");
    EXPECT_EQ(SettingsPage::sidebarNotice(d), "Not read");
    EXPECT_EQ(page.temperaturePicker()->value(), "F");

    // The next change keeps the edit aside: the card names the copy.
    d.set(Settings::Key::ShowTaskbarEntry, false);
    ASSERT_FALSE(d.keptEditPath().isEmpty());
    EXPECT_EQ(page.shownFileNotice(),
              "Your edit of the settings file could not be read and was kept as " + d.keptEditPath());
    EXPECT_TRUE(SettingsPage::sidebarNotice(d).isEmpty()) << "the file is sound again";
    Lang::shared().setCode(QStringLiteral("ms"));
    SettingsPage malay(*store, d);
    EXPECT_EQ(malay.shownFileNotice(),
              "Suntingan fail settings awak tak dapat dibaca dan disimpan sebagai " + d.keptEditPath());
    QFile::remove(d.keptEditPath());
}

TEST_F(SettingsPageTest, AHandEditedIntervalAppliesAtOnceAndIsShown) {
    store->setNeeds(Need(Metric::Cpu), "panel");
    store->setInterval(2);
    SettingsPage page(*store, Defaults::shared());
    ASSERT_EQ(page.intervalPicker()->value(), 2.0);
    struct Case {
        const char* what;
        QByteArray text;
        double applied;
    };
    const Case cases[] = {
        {"a row of the picker", R"({"interval": 5})", 5},
        {"not a row", R"({"interval": 4})", 4},
        {"not a number: the default", R"({"interval": "fast"})", 2},
        {"back to a row", R"({"interval": 10})", 10},
        {"removed: the default", R"({})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        editorSaves(Defaults::shared().path(), c.text);
        ASSERT_TRUE(waitUntil([&] { return store->interval() == c.applied; }, 5000)) << store->interval();
        EXPECT_EQ(store->samplingTimer().interval(), qRound(store->effectiveInterval() * 1000));
        EXPECT_EQ(store->effectiveInterval(), c.applied * (Perf::shared().lite() ? 2 : 1)) << "the sampling follows";
        const QVariant shown = page.intervalPicker()->value();
        if (SettingsPage::intervalChoices().contains(c.applied))
            EXPECT_EQ(shown, c.applied);
        else
            EXPECT_FALSE(shown.isValid()) << "no row selected";
    }
    store->setNeeds({}, "panel");
}
