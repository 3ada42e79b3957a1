#include "FixtureManager.h"
#include "StoreTestAccess.h"
#include "TestUtil.h"

#include "devmode/DevManager.h"
#include "devmode/DevPage.h"
#include "devmode/DevPopover.h"
#include "devmode/DevViews.h"
#include "metrics/Store.h"
#include "ui/SettingsWidgets.h"
#include "platform/Defaults.h"
#include "platform/SettingsKeys.h"
#include "ui/Bars.h"
#include "ui/CardChrome.h"
#include "ui/Localized.h"
#include "ui/Lang.h"
#include "ui/Picker.h"

#include <QJsonArray>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeZone>
#include <csignal>
#include <gtest/gtest.h>

using DevView::Button;
using Settings::Key;

namespace {

// The manager's fixture with a store for the views, on the real clock.
struct Fixture : FixtureManager {
    Store store{Defaults::shared()};

    Fixture() {
        fixedClock = false;
        Lang::shared().setCode("en");
        StoreTestAccess(store).mem.total = 16.0 * 1024 * 1024 * 1024;
        StoreTestAccess(store).coreCount = 8;
    }
    ~Fixture() override {
        DevView::setConfirm({});
        Lang::shared().setCode("en");
    }
    // Sets the published state by hand, as a scan would, and tells the views.
    void publish(QVector<DevItem> items, QVector<HibernatedItem> hib = {}) {
        dm->items = std::move(items);
        dm->hibernated = std::move(hib);
        dm->scanned = true;
        emit dm->changed();
    }
};

DevProc proc(qint32 id, double ramMB, bool stopped = false, const QString& name = "proc", double watts = 0) {
    DevProc p;
    p.id = id;
    p.name = name;
    p.ramMB = ramMB;
    p.stopped = stopped;
    p.watts = watts;
    return p;
}

DevItem item(const QString& id, DevKind kind, QVector<DevProc> procs, const QString& name = "item") {
    DevItem i;
    i.id = id;
    i.name = name;
    i.kind = kind;
    i.procs = std::move(procs);
    return i;
}

QStringList titles(const QVector<Button>& buttons) {
    QStringList out;
    for (const Button& b : buttons) out << b.title;
    return out;
}

}  // namespace

// ---- Action buttons

TEST(DevActionButtons, ChosenByTheItemsState) {
    Fixture f;
    DevManager& dm = f.make();
    const QDateTime now = QDateTime::currentDateTime();
    DevItem browserHib = item("b", DevKind::browser, {proc(1, 10), proc(2, 10, true, "chrome (Renderer)")});
    browserHib.procs[1].cmdline = "chrome --type=renderer";
    struct Case {
        const char* what;
        DevItem item;
        QStringList titles;
        bool hibernateEnabled;
        QString hibernateTip;
    };
    const Case cases[] = {
        {"server",
         item("s", DevKind::server, {proc(1, 10)}),
         {"Pause", "Hibernate", "Off"},
         false,
         "Quit now and reopen with Wake."},
        {"browser running",
         item("b", DevKind::browser, {proc(1, 10), proc(2, 10)}),
         {"Pause", "Hibernate tabs", "Off"},
         true,
         "Freeze all tabs; the browser window stays open."},
        {"paused app", item("a", DevKind::app, {proc(1, 10, true), proc(2, 10, true)}), {"Resume", "Off"}, false, {}},
        {"no processes",
         item("e", DevKind::emulator, {}),
         {"Pause", "Hibernate", "Off"},
         true,
         "Quit now and reopen with Wake."},
        {"half stopped app",
         item("a", DevKind::app, {proc(1, 10, true), proc(2, 10)}),
         {"Pause", "Hibernate", "Off"},
         true,
         "Quit now and reopen with Wake."},
    };
    for (const Case& c : cases) {
        const QVector<Button> b = DevView::actionButtons(c.item, dm, now);
        EXPECT_EQ(titles(b), c.titles) << c.what;
        if (c.titles.contains("Resume")) {
            EXPECT_EQ(b[0].symbol, "play.fill") << c.what;
            continue;
        }
        EXPECT_EQ(b[1].enabled, c.hibernateEnabled) << c.what;
        EXPECT_EQ(b[1].tooltip, c.hibernateTip) << c.what;
        EXPECT_EQ(b[0].tooltip, "Freeze it: 0% CPU/GPU, memory stays. Resume any time.") << c.what;
        EXPECT_EQ(b.last().tooltip, "Quit it (graceful).") << c.what;
    }
    // Tabs hibernated (only the helpers stopped): Wake, never Resume.
    ASSERT_TRUE(browserHib.tabsHibernated());
    EXPECT_EQ(titles(DevView::actionButtons(browserHib, dm, now)), (QStringList{"Wake", "Off"}));
    EXPECT_EQ(DevView::status(browserHib)->text, "Tabs hibernated");
}

TEST(DevActionButtons, OffTurnsIntoForceOnlyAfterThreeSeconds) {
    Fixture f;
    DevManager& dm = f.make();
    const DevItem it = item("s", DevKind::server, {proc(1, 10)});
    const QDateTime asked(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());
    dm.quitAsked.insert(it.id, asked);
    EXPECT_EQ(DevView::actionButtons(it, dm, asked.addMSecs(3000)).last().title, "Off");
    const QVector<Button> later = DevView::actionButtons(it, dm, asked.addMSecs(3001));
    EXPECT_EQ(later.last().title, "Force");
    EXPECT_EQ(later.last().action, Button::Action::forceQuit);
    EXPECT_TRUE(later.last().tooltip.isEmpty());
}

TEST(DevActionButtons, TooltipsFollowTheLanguage) {
    Fixture f;
    DevManager& dm = f.make();
    const DevItem it = item("s", DevKind::app, {proc(1, 10)});
    for (const char* lang : {"en", "ms"}) {
        Lang::shared().setCode(lang);
        DevView::Actions row(dm);
        row.setItem(it);
        ASSERT_EQ(row.widgets().size(), 3);
        const QString expected = QString(lang) == "ms" ? Lang::translate("Quit it (graceful).") : "Quit it (graceful).";
        EXPECT_EQ(row.widgets().last()->toolTip(), expected) << lang;
        EXPECT_NE(Lang::translate("Quit it (graceful)."), "Quit it (graceful).");
        // A text the table does not know is shown as it is.
        QWidget w;
        help(&w, "Zorp the frobnicator");
        EXPECT_EQ(w.toolTip(), "Zorp the frobnicator") << lang;
    }
}

TEST(DevActionButtons, PauseSignalsEveryProcessOfTheItem) {
    Fixture f;
    f.tree.add({.pid = 30, .exe = "/usr/bin/node", .rssAnonKB = 1024});
    f.tree.add({.pid = 31, .exe = "/usr/bin/node", .ppid = 30, .rssAnonKB = 1024});
    DevManager& dm = f.make();
    ASSERT_TRUE(f.scanNow());
    ASSERT_EQ(dm.items.size(), 1);
    DevView::Actions row(dm);
    row.setItem(dm.items.first());
    ASSERT_EQ(row.buttons().first().title, "Pause");
    row.widgets().first()->click();
    QVector<Sent> sorted = f.sent;
    std::sort(sorted.begin(), sorted.end(), [](const Sent& a, const Sent& b) { return a.pid < b.pid; });
    EXPECT_EQ(sorted, (QVector<Sent>{{30, SIGSTOP}, {31, SIGSTOP}}));
}

// ---- Card

TEST(DevItemCard, WordsCountsAndRows) {
    struct Power {
        double watts;
        const char* level;
        const char* heat;
    };
    for (const Power& p :
         {Power{0.99, "Low", "Cool"}, Power{1, "Medium", "Warm"}, Power{3, "High", "Warm"}, Power{4, "High", "Hot"}}) {
        EXPECT_EQ(DevView::levelWord(p.watts), p.level) << p.watts;
        EXPECT_EQ(DevView::heatWord(p.watts), p.heat) << p.watts;
    }
    EXPECT_EQ(DevView::processCount(0), "0 processes");
    EXPECT_EQ(DevView::processCount(1), "1 process");
    EXPECT_EQ(DevView::processCount(2), "2 processes");
    for (const char* name : {"Claude", "claude", "Codex", "ChatGPT"}) EXPECT_TRUE(DevView::isAIAssistant(name)) << name;
    for (const char* name : {"CLAUDE", "Claude Desktop", "codex"}) EXPECT_FALSE(DevView::isAIAssistant(name)) << name;

    // Heaviest first; equal memory keeps the item's order; 8 rows at most.
    QVector<DevProc> procs;
    for (int i = 0; i < 9; ++i) procs << proc(100 + i, i == 4 ? 50 : 10);
    const QVector<DevProc> rows = DevView::ProcTable::shownRows(procs);
    ASSERT_EQ(rows.size(), 8);
    QVector<qint32> ids;
    for (const DevProc& p : rows) ids << p.id;
    EXPECT_EQ(ids, (QVector<qint32>{104, 100, 101, 102, 103, 105, 106, 107}));
}

TEST(DevItemCard, StatusGaugesAndInclusion) {
    Fixture f;
    DevManager& dm = f.make();
    DevItem paused = item("app:x", DevKind::app, {proc(1, 512, true, "Zed"), proc(2, 512, true, "Zed")}, "Zed");
    paused.procs[0].watts = 2;
    DevView::ItemCard card(paused, dm, f.store);
    EXPECT_EQ(card.statusText(), "Paused");
    EXPECT_EQ(card.countText(), "2 processes");
    ASSERT_EQ(card.gauges().size(), 5);
    EXPECT_EQ(card.gauges()[0]->values().text, "1 GB");
    EXPECT_DOUBLE_EQ(card.gauges()[0]->values().value, 1.0 / 16.0);
    EXPECT_EQ(card.gauges()[3]->values().text, "2.00 W · Medium");
    EXPECT_EQ(card.gauges()[4]->values().text, "Warm");
    EXPECT_TRUE(card.gauges()[4]->values().heat);

    card.setItem(item("app:x", DevKind::app, {proc(1, 512, true), proc(2, 512)}));
    EXPECT_TRUE(card.statusText().isEmpty());
    card.setItem(item("app:x", DevKind::app, {}));
    EXPECT_EQ(card.countText(), "0 processes");
    EXPECT_TRUE(card.statusText().isEmpty());

    // The switch keeps the item out of "Power down all", stored at once.
    card.setOpen(true);
    EXPECT_FALSE(card.dimmed());
    ASSERT_TRUE(card.inclusion()->isOn());
    card.inclusion()->button()->click();
    EXPECT_TRUE(dm.excluded().contains("app:x"));
    EXPECT_TRUE(card.dimmed());
    EXPECT_TRUE(Defaults::shared().get(Key::DevExcluded).toArray().contains(QJsonValue("app:x")));
}

TEST(DevItemCard, NamesFromTheMachineAreNotTranslated) {
    Fixture f;
    DevManager& dm = f.make();
    Lang::shared().setCode("ms");
    // "Memory" has a Malay text; as a process's name it must stay as it is.
    DevView::ItemCard card(item("app:m", DevKind::app, {proc(1, 10, false, "Memory")}, "Memory"), dm, f.store);
    EXPECT_EQ(DevView::detailLine(item("x", DevKind::app, {proc(1, 1024)})), "1 GB · 0.0 W");
    const QList<ChromeText*> name = card.findChildren<ChromeText*>();
    bool found = false;
    for (ChromeText* t : name) found |= t->text() == "Memory";
    EXPECT_TRUE(found);
}

// The group of dev servers is named by Vorla, not by the machine: the card
// and the popover show it in the interface language, as the table has it.
TEST(DevItemCard, TheDevServerGroupIsNamedInTheInterfaceLanguage) {
    const struct {
        const char* lang;
        QString shown;
    } cases[] = {{"en", "Node & dev servers"}, {"ms", "Node & pelayan dev"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        Fixture f;
        DevManager& dm = f.make();
        Lang::shared().setCode(c.lang);
        const DevItem servers = item("srv", DevKind::server, {proc(1, 300, false, "node")}, "Node & dev servers");
        DevView::ItemCard card(servers, dm, f.store);
        QStringList texts;
        for (ChromeText* t : card.findChildren<ChromeText*>()) texts << t->text();
        EXPECT_TRUE(texts.contains(c.shown)) << texts.join(" | ").toStdString();
        DevPopover pop(dm);
        f.publish({servers});
        ASSERT_EQ(pop.rowCount(), 1);
        EXPECT_EQ(pop.rowName(0), c.shown);
    }
}

// ---- Popover

TEST(DevPopoverView, ButtonsRowsAndMode) {
    Fixture f;
    DevManager& dm = f.make();
    dm.setMode(DevMode::hibernate);
    DevPopover pop(dm);
    EXPECT_TRUE(pop.scanningShown());
    EXPECT_EQ(pop.rowCount(), 0);
    EXPECT_EQ(pop.powerDownButton()->shown(), "Hibernate all (0)");
    EXPECT_FALSE(pop.powerDownButton()->isEnabled());
    EXPECT_FALSE(pop.wakeAllButton()->isEnabled());

    QVector<DevItem> items;
    for (int i = 0; i < 8; ++i)
        items << item(QString("app:%1").arg(i), i == 1 ? DevKind::server : DevKind::app,
                      {proc(10 + i, 800 - i * 10, i == 2)}, QString("App %1").arg(i));
    f.publish(items);
    EXPECT_FALSE(pop.scanningShown());
    EXPECT_EQ(pop.rowCount(), DevPopover::maxRows);
    EXPECT_EQ(pop.rowName(0), "App 0");
    // The paused item is not included, and its row offers to resume it.
    EXPECT_EQ(pop.powerDownButton()->shown(), "Hibernate all (7)");
    EXPECT_TRUE(pop.powerDownButton()->isEnabled());
    EXPECT_TRUE(pop.wakeAllButton()->isEnabled());
    EXPECT_TRUE(pop.rowDetail(2).endsWith(" · paused"));
    EXPECT_EQ(pop.rowButtons(2)[0]->symbol(), "play.fill");
    EXPECT_EQ(pop.rowButtons(0)[0]->symbol(), "pause.fill");
    EXPECT_FALSE(pop.rowButtons(1)[1]->isEnabled());
    EXPECT_TRUE(pop.rowButtons(0)[1]->isEnabled());

    pop.modePicker()->choose(2);
    EXPECT_EQ(dm.mode(), DevMode::quit);
    EXPECT_EQ(pop.powerDownButton()->shown(), "Quit all (7)");
    EXPECT_EQ(Defaults::shared().get(Key::DevMode).toString(), "Quit");

    dm.busy = true;
    emit dm.changed();
    EXPECT_FALSE(pop.powerDownButton()->isEnabled());
    EXPECT_TRUE(pop.rowButtons(0)[0]->isEnabled());
    dm.busy = false;

    dm.message = "Done: 1 item paused.";
    emit dm.changed();
    EXPECT_EQ(pop.messageShown(), "Done: 1 item paused.");

    // A scan that finds nothing: no rows and no placeholder.
    f.publish({});
    EXPECT_EQ(pop.rowCount(), 0);
    EXPECT_FALSE(pop.scanningShown());
}

TEST(DevPopoverView, RefusedPowerDownSignalsNothing) {
    Fixture f;
    f.tree.add({.pid = 30, .exe = "/usr/bin/node", .rssAnonKB = 1024});
    DevManager& dm = f.make();
    dm.setMode(DevMode::pause);
    ASSERT_TRUE(f.scanNow());
    ASSERT_EQ(dm.includedItems().size(), 1);
    DevPopover pop(dm);
    int asked = 0;
    DevManager::PowerDownText text;
    DevView::setConfirm([&](const DevManager::PowerDownText& t) {
        ++asked;
        text = t;
        return false;
    });
    pop.powerDownButton()->click();
    ASSERT_TRUE(waitUntil([&] { return asked == 1 && !dm.busy; }, 5000));
    EXPECT_EQ(text.button, "Pause all");
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_FALSE(dm.message);

    DevView::setConfirm([&](const DevManager::PowerDownText&) { return true; });
    pop.powerDownButton()->click();
    ASSERT_TRUE(waitUntil([&] { return dm.message.has_value() && !dm.busy; }, 5000));
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGSTOP}}));
}

TEST(DevPopoverView, PlayContinuesAPausedItem) {
    Fixture f;
    f.tree.add({.pid = 30, .exe = "/usr/bin/node", .state = 'T', .rssAnonKB = 1024});
    f.tree.add({.pid = 31, .exe = "/usr/bin/node", .state = 'T', .ppid = 30, .rssAnonKB = 1024});
    DevManager& dm = f.make();
    ASSERT_TRUE(f.scanNow());
    DevPopover pop(dm);
    ASSERT_EQ(pop.rowCount(), 1);
    EXPECT_EQ(pop.rowButtons(0)[0]->symbol(), "play.fill");
    pop.rowButtons(0)[0]->click();
    QVector<Sent> sorted = f.sent;
    std::sort(sorted.begin(), sorted.end(), [](const Sent& a, const Sent& b) { return a.pid < b.pid; });
    EXPECT_EQ(sorted, (QVector<Sent>{{30, SIGCONT}, {31, SIGCONT}}));
}

TEST(DevPopoverView, PowerDownAsksInsideThePopover) {
    Fixture f;
    f.tree.add({.pid = 30, .exe = "/usr/bin/node", .rssAnonKB = 1024});
    DevManager& dm = f.make();
    dm.setMode(DevMode::pause);
    ASSERT_TRUE(f.scanNow());
    DevPopover pop(dm);
    pop.show();
    // A dialog would take the focus from the popup, and the popup would close.
    bool dialog = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialog = true;
            modal->close();
        }
    });
    watch.start(10);
    EXPECT_FALSE(pop.confirmShown());
    // The question is put before the click returns; a dialog's own loop
    // would have run the watch inside it.
    pop.powerDownButton()->click();
    EXPECT_FALSE(dialog || QApplication::activeModalWidget());
    ASSERT_TRUE(pop.confirmShown());
    EXPECT_TRUE(pop.isVisible());
    EXPECT_EQ(pop.confirmTitle(), "Pause 1 item?");
    EXPECT_TRUE(pop.confirmLines().startsWith(QString::fromUtf8("\u2022 Node & dev servers, ")))
        << pop.confirmLines().toStdString();
    EXPECT_EQ(pop.confirmSentence(), "They will freeze and use no CPU, GPU or battery until resumed.");
    EXPECT_EQ(pop.confirmButton()->shown(), "Pause all");
    EXPECT_FALSE(pop.powerDownButton()->isEnabled()) << "one question at a time";
    EXPECT_TRUE(f.sent.isEmpty());

    pop.confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !pop.messageShown().isEmpty(); }, 5000));
    EXPECT_EQ(pop.messageShown(), "Done: 1 item paused.");
    EXPECT_FALSE(pop.confirmShown());
    EXPECT_EQ(f.sent, (QVector<Sent>{{30, SIGSTOP}}));

    // A name that looks like markup is shown as it stands; closing the
    // popover while it asks answers no.
    f.sent.clear();
    dm.message.reset();
    f.publish({item("app:x", DevKind::app, {proc(40, 1024)}, "<b>R&D</b> <img src=x>")});
    pop.powerDownButton()->click();
    ASSERT_TRUE(pop.confirmShown());
    EXPECT_EQ(pop.confirmLines(), QString::fromUtf8("\u2022 <b>R&D</b> <img src=x>, 1 GB"));
    pop.hide();
    // The power-down ends once it hears the answer.
    ASSERT_TRUE(waitUntil([&] { return dm.pendingTasks() == 0; }, 5000));
    EXPECT_FALSE(dm.busy);
    EXPECT_FALSE(dm.message);
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_FALSE(dialog);
}

TEST(DevPopoverView, ConfirmationBoxTexts) {
    Fixture f;
    // A name that looks like markup and holds an "&" stays exactly as it is.
    const DevItem it = item("app:x", DevKind::app, {proc(1, 1024)}, "<b>R&D</b>");
    const DevManager::PowerDownText text = DevManager::powerDownText({it}, DevMode::quit);
    for (const char* lang : {"en", "ms"}) {
        Lang::shared().setCode(lang);
        std::unique_ptr<QMessageBox> box(DevView::confirmBox(text));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), Lang::shared().isMalay() ? Lang::translate("Quit 1 item?") : QString("Quit 1 item?"));
        EXPECT_TRUE(box->informativeText().startsWith(QString::fromUtf8("\u2022 <b>R&D</b>, 1 GB\n\n"))) << lang;
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_EQ(box->defaultButton()->text(), escapeMnemonic(L("Quit all")));
        EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::AcceptRole);
        // Every label of the box draws the name as it stands, never as markup.
        int named = 0;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().contains("<b>")) continue;
            ++named;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << lang;
            EXPECT_FALSE(label->openExternalLinks()) << lang;
        }
        EXPECT_EQ(named, 1) << lang;
    }
    EXPECT_NE(Lang::translate("Quit 1 item?"), "Quit 1 item?");
}

TEST(DevPopoverView, WatchesOnlyWhileShown) {
    Fixture f;
    DevManager& dm = f.make();
    {
        DevPopover pop(dm);
        EXPECT_EQ(dm.watchers(), 0);
        pop.show();
        EXPECT_EQ(dm.watchers(), 1);
        EXPECT_TRUE(dm.timerActive());
        pop.hide();
        EXPECT_EQ(dm.watchers(), 0);
        EXPECT_FALSE(dm.timerActive());
        pop.show();
        pop.show();
        EXPECT_EQ(dm.watchers(), 1);
    }
    // Destroyed while shown: its watch ends with it.
    EXPECT_EQ(dm.watchers(), 0);
    ASSERT_TRUE(waitUntil([&] { return !dm.scanning(); }, 5000));
}

// ---- Page

TEST(DevPageView, CardsChipsAndNotices) {
    Fixture f;
    DevManager& dm = f.make();
    DevPage page(dm, f.store);
    EXPECT_TRUE(page.scanningShown());
    EXPECT_FALSE(page.emptyShown());
    EXPECT_TRUE(page.cards().isEmpty());

    f.publish({});
    EXPECT_FALSE(page.scanningShown());
    EXPECT_TRUE(page.emptyShown());
    // "All" stands even with nothing listed.
    ASSERT_EQ(DevPage::chipModels({}).size(), 1);
    EXPECT_EQ(DevPage::chipModels({}).first().count, 0);

    const DevItem emu = item("emu:a", DevKind::emulator, {proc(1, 900, false, "qemu", 1.5)}, "Emulator");
    const DevItem node = item("srv:n", DevKind::server, {proc(2, 300, false, "node", 0.25)}, "node");
    f.publish({emu, node});
    EXPECT_FALSE(page.emptyShown());
    ASSERT_EQ(page.cards().size(), 2);
    EXPECT_EQ(page.cards()[0]->item().id, "emu:a");
    EXPECT_EQ(page.statTexts(), (QStringList{"2 items", "1.17 GB", "up to 1.8 W"}));
    EXPECT_EQ(page.chipButtons().size(), 3);  // All, Emulators, Dev servers

    // An open card stays open across a scan.
    page.cards()[0]->setOpen(true);
    f.publish({emu, node});
    EXPECT_TRUE(page.cards()[0]->isOpen());

    // The chosen kind's last item goes: its chip goes and the empty card shows.
    page.setFilter(DevKind::server);
    ASSERT_EQ(page.cards().size(), 1);
    f.publish({emu});
    EXPECT_TRUE(page.cards().isEmpty());
    EXPECT_TRUE(page.emptyShown());
    EXPECT_EQ(page.chipButtons().size(), 2);
    page.chipButtons().first()->click();  // "All"
    EXPECT_FALSE(page.filter());
    EXPECT_EQ(page.cards().size(), 1);

    // One included item: the singular.
    EXPECT_EQ(page.statTexts().first(), "1 item");
}

TEST(DevPageView, ModesHibernatedRecordsAndWatching) {
    Fixture f;
    DevManager& dm = f.make();
    dm.setMode(DevMode::hibernate);
    dm.setResumeAfter(30);
    DevPage page(dm, f.store);
    EXPECT_FALSE(page.resumePickerShown());
    page.modePicker()->choose(1);
    EXPECT_EQ(dm.mode(), DevMode::pause);
    EXPECT_TRUE(page.resumePickerShown());
    page.modePicker()->choose(0);
    EXPECT_FALSE(page.resumePickerShown());
    EXPECT_EQ(dm.resumeAfter(), 30);

    dm.busy = true;
    f.publish({item("a", DevKind::app, {proc(1, 10)})});
    EXPECT_EQ(page.powerDownButton()->shown(), "Working…");
    EXPECT_FALSE(page.powerDownButton()->isEnabled());
    dm.busy = false;

    const QDateTime now = QDateTime::currentDateTime();
    HibernatedItem emu{"emu", "Android Emulator", "emu", std::nullopt, QString("Pixel_8"), QString("/x/emulator"), now};
    HibernatedItem app{"app:g", "GIMP", "app", QString("/x/gimp.desktop"), {}, {}, now.addSecs(-300)};
    dm.hibernated = {emu, app};
    dm.saveHib();
    emit dm.changed();
    ASSERT_EQ(page.hibernatedRows(), 2);
    EXPECT_EQ(DevView::recordDetail(emu, now), "Pixel_8");
    EXPECT_EQ(DevView::recordDetail(app, now), "Quit 5 minutes ago");
    EXPECT_TRUE(page.wakeAllButton()->isEnabled());

    // Forget drops the record and its stored copy, and signals nothing.
    page.forgetButton(0)->click();
    EXPECT_EQ(page.hibernatedRows(), 1);
    ASSERT_EQ(dm.hibernated.size(), 1);
    EXPECT_EQ(dm.hibernated.first().id, "app:g");
    const auto stored = DevStore::decodeHibernated(Defaults::shared().get(Key::DevHibernated).toString().toUtf8());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1);
    EXPECT_TRUE(f.sent.isEmpty());

    // Leaving and coming back twice leaves the count where it was.
    dm.beginWatching();  // another watcher (the overview, say)
    for (int i = 0; i < 2; ++i) {
        page.show();
        EXPECT_EQ(dm.watchers(), 2);
        page.hide();
        EXPECT_EQ(dm.watchers(), 1);
    }
    dm.endWatching();
    page.hide();
    EXPECT_EQ(dm.watchers(), 0);
    ASSERT_TRUE(waitUntil([&] { return !dm.scanning(); }, 5000));
}

TEST(DevViewTexts, RelativeDatesAndMalay) {
    const QDateTime now(QDate(2026, 3, 10), QTime(15, 0));
    struct Case {
        int secs;
        const char* en;
    };
    for (const Case& c : {Case{10, "Quit just now"}, Case{60, "Quit 1 minute ago"}, Case{300, "Quit 5 minutes ago"},
                          Case{3600, "Quit 1 hour ago"}, Case{3 * 3600, "Quit 3 hours ago"},
                          Case{24 * 3600, "Quit yesterday"}, Case{3 * 24 * 3600, "Quit 3 days ago"}})
        EXPECT_EQ(DevView::quitAgo(now.addSecs(-c.secs), now), c.en) << c.secs;
    // Every text of these views has Malay.
    for (const char* en : {"Quit 5 minutes ago", "Quit yesterday", "Pause all (3)", "Hibernate tabs", "Working…",
                           "Include in “Power down all”", "Quit it (graceful).", "2 processes", "+ 1 more"})
        EXPECT_NE(Lang::translate(en), QString::fromUtf8(en)) << en;
}
