// The Power popup's body and the Power page, offscreen, over a manager
// without buses: its published state is set as its readings would set it.

#include "StoreTestAccess.h"
#include "FakeMachine.h"
#include "PrivateBus.h"
#include "TestUtil.h"

#include "metrics/Store.h"
#include "ui/SettingsWidgets.h"
#include "platform/Defaults.h"
#include "power/PowerPage.h"
#include "power/PowerPopover.h"
#include "ui/CardChrome.h"
#include "ui/Lang.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Picker.h"
#include "ui/RingGauge.h"
#include "ui/ValueRows.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

struct ViewRig {
    FakeMachine machine;
    std::unique_ptr<Store> store = machine.store();
    QDateTime t = kT0;
    std::unique_ptr<PowerManager> pm;
    // `session`: the bus the desktop's inhibition is asked on; by default none,
    // so every request fails at once.
    explicit ViewRig(QDBusConnection session = QDBusConnection("none")) {
        resetDefaults();
        PowerManager::Options o;
        o.clock = [this] { return t; };
        o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection("none"), session);
        o.readAtStart = false;
        o.lidControl = false;
        o.runner = [](QString, QStringList, int) -> QCoro::Task<PowerManager::RunResult> { co_return {}; };
        pm = std::make_unique<PowerManager>(Defaults::shared(), *store, o);
    }
    ~ViewRig() { Lang::shared().setCode("en"); }
    // A session that holds its locks, as logind would grant them.
    void holdingSession(std::optional<double> seconds) {
        pm->setDuration(seconds);
        pm->start();
        grant();
    }
    // What logind's answer would publish (this manager has no bus to ask).
    void grant() {
        waitUntil([&] { return pm->pendingTasks() == 0; }, 5000);
        pm->setState([&](PowerManager::State& s) {
            s.holding = true;
            s.lockProblem.reset();
        });
    }
};

}  // namespace

TEST(PowerPopover, ShowsEachSessionState) {
    ViewRig rig;
    PowerPopupContent view(*rig.pm);

    // Off, with the last outcome.
    rig.pm->stop(QString("Keep awake finished - your computer can sleep again."));
    EXPECT_EQ(view.powerRing()->ring()->values().value, 0);
    EXPECT_EQ(view.powerRing()->countdown(), "Off");
    EXPECT_EQ(view.title()->text(), "Sleeping normally");
    EXPECT_EQ(view.statusWord()->text(), "OFF");
    EXPECT_FALSE(view.activeSwitch()->isChecked());
    EXPECT_EQ(view.messageLine()->text(), "Keep awake finished - your computer can sleep again.");

    // On with a limit: the share of the window left; the outcome line went with start().
    rig.holdingSession(3600);
    rig.t = kT0.addSecs(900);
    rig.pm->evaluate();
    rig.grant();
    EXPECT_DOUBLE_EQ(view.powerRing()->ring()->values().value, 0.75);
    EXPECT_EQ(view.powerRing()->countdown(), "45:00");
    EXPECT_EQ(view.title()->text(), "Keeping awake");
    EXPECT_EQ(view.statusWord()->text(), "ON");
    EXPECT_TRUE(view.activeSwitch()->isChecked());
    EXPECT_TRUE(view.messageLine()->isHidden());
    EXPECT_TRUE(view.lidLine()->isHidden());
    EXPECT_EQ(view.durationChips()->selectedIndex(), 2);  // "1 hour"

    // No limit: full ring, "∞", the "∞" chip selected.
    rig.pm->setDuration(std::nullopt);
    EXPECT_EQ(view.powerRing()->ring()->values().value, 1);
    EXPECT_EQ(view.powerRing()->countdown(), "∞");
    EXPECT_EQ(view.durationChips()->selectedIndex(), 8);
    EXPECT_EQ(view.durationChips()->chips()[8]->text(), "∞");
    EXPECT_EQ(view.durationChips()->chips()[8]->toolTip(), "Forever");

    // A custom length matches no chip.
    rig.pm->setDuration(5400);
    EXPECT_EQ(view.durationChips()->selectedIndex(), -1);

    // Lid-closed mode reported on.
    rig.pm->setState([&](PowerManager::State& s) { s.lidActive = true; });
    EXPECT_FALSE(view.lidLine()->isHidden());
}

// A state set by hand reaches the views like any change: one willChange while
// the old state still reads, one changed once all of the new one does, and
// nothing for a state already shown.
TEST(PowerViews, AStateSetByHandIsOneSignalledChange) {
    ViewRig rig;
    PowerManager& pm = *rig.pm;
    int will = 0, changed = 0;
    PowerManager::State atWill, atChanged;
    QObject::connect(&pm, &PowerManager::willChange, [&] {
        ++will;
        atWill = pm.state();
    });
    QObject::connect(&pm, &PowerManager::changed, [&] {
        ++changed;
        atChanged = pm.state();
    });
    const struct {
        const char* name;
        std::function<void(PowerManager::State&)> edit;
        int pairs;
    } cases[] = {
        {"session, locks, lid and outcome at once",
         [](PowerManager::State& s) {
             s.active = true;
             s.remaining = 60;
             s.holding = true;
             s.lidActive = true;
             s.message = QString("Lid-closed mode on.");
         },
         1},
        {"the same again", [](PowerManager::State&) {}, 0},
        {"holders and settings",
         [](PowerManager::State& s) {
             s.holders = {{QUuid::createUuid(), 4242, "systemd-inhibit", "Idle sleep", "Backup", 1}};
             s.busy = true;
             s.ac = {10, 0};
             s.settingsDirty = true;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        will = changed = 0;
        const PowerManager::State before = pm.state();
        PowerManager::State wanted = before;
        c.edit(wanted);
        pm.setState(wanted);
        EXPECT_EQ(will, c.pairs);
        EXPECT_EQ(changed, c.pairs);
        EXPECT_TRUE(pm.state() == wanted);
        if (c.pairs == 0) continue;
        EXPECT_TRUE(atWill == before) << "willChange comes before any field changes";
        EXPECT_TRUE(atChanged == wanted) << "changed comes once every field changed";
    }
}

// No lock could be taken: every view says the machine is not kept awake and
// why, near the top, in the interface language; the session itself stays on.
TEST(PowerViews, NoLockSaysNotKeptAwakeAndWhyInEnglishAndMalay) {
    const struct {
        const char* lang;
        QString pageTitle, detail, popupTitle;
    } cases[] = {
        {"en", "Not keeping your computer awake",
         "There is no system bus to ask for the sleep locks. Asking again every 30 s.", "Not kept awake"},
        {"ms", "Komputer awak tidak dikekalkan berjaga",
         "Tiada bas sistem untuk meminta kunci tidur. Meminta semula setiap 30 s.", "Tidak berjaga"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        ViewRig rig;
        Lang::shared().setCode(c.lang);
        PowerPage page(*rig.store, *rig.pm);
        PowerPopupContent popup(*rig.pm);
        rig.pm->setDuration(std::nullopt);
        rig.pm->start();
        ASSERT_TRUE(waitUntil([&] { return rig.pm->pendingTasks() == 0 && rig.pm->lockProblem(); }, 5000));
        EXPECT_FALSE(rig.pm->holding());
        EXPECT_TRUE(rig.pm->active()) << "the wish stays; the locks are asked for again";

        EXPECT_EQ(page.heroTitle()->text(), c.pageTitle);
        EXPECT_EQ(page.heroDetailLine()->text(), c.detail);
        EXPECT_EQ(popup.title()->text(), c.popupTitle);
        EXPECT_FALSE(popup.reasonLine()->isHidden());
        EXPECT_EQ(popup.reasonLine()->text(), c.detail);

        // The locks granted after all: the views say so again.
        rig.grant();
        EXPECT_NE(page.heroTitle()->text(), c.pageTitle);
        EXPECT_NE(popup.title()->text(), c.popupTitle);
        EXPECT_TRUE(popup.reasonLine()->isHidden());
    }
}

TEST(PowerPopover, ControlsCallTheManager) {
    ViewRig rig;
    PowerPopupContent view(*rig.pm);
    rig.pm->stop(QString("Stopped: battery reached 10%."));

    // A chip while off only stores the duration.
    view.durationChips()->chips()[0]->click();
    EXPECT_EQ(rig.pm->duration(), 900);
    EXPECT_EQ(view.powerRing()->countdown(), "Off");

    view.activeSwitch()->click();
    EXPECT_TRUE(rig.pm->active());
    EXPECT_FALSE(rig.pm->message()) << "start clears the outcome line";
    view.activeSwitch()->click();
    EXPECT_FALSE(rig.pm->active());
    EXPECT_TRUE(view.messageLine()->isHidden());

    view.displaySwitch()->button()->click();
    EXPECT_TRUE(rig.pm->keepDisplay());
    // The lid switch records the wish only.
    view.lidSwitch()->button()->click();
    EXPECT_TRUE(rig.pm->lidMode());
    EXPECT_FALSE(rig.pm->busy());
}

// Lid-closed mode is a lock of the user's own systemd: no text about it asks
// for an administrator, in either language.
TEST(PowerViews, LidClosedModeTextsAskForNoAdministrator) {
    for (const char* code : {"en", "ms"}) {
        SCOPED_TRACE(code);
        ViewRig rig;
        Lang::shared().setCode(code);
        PowerPopupContent view(*rig.pm);
        PowerPage page(*rig.store, *rig.pm);
        QStringList lidTexts{view.lidSwitch()->title()};
        for (const CaptionText* t : page.findChildren<CaptionText*>())
            if (t->text().contains(QString(code) == "en" ? "even on battery" : "walaupun guna battery"))
                lidTexts << t->text();
        ASSERT_EQ(lidTexts.size(), 2) << lidTexts.join(" | ").toStdString();
        EXPECT_EQ(lidTexts[0], QString(code) == "en" ? "Lid closed" : "Penutup tertutup");
        for (const QString& t : lidTexts)
            for (const char* word : {"admin", "pentadbir", "password", "kata laluan"})
                EXPECT_FALSE(t.contains(word, Qt::CaseInsensitive)) << t.toStdString();
    }
}

TEST(PowerViews, EachVisibleViewIsOneWatcher) {
    ViewRig rig;
    PowerPage page(*rig.store, *rig.pm);
    page.show();
    EXPECT_EQ(rig.pm->watchers(), 1);
    {
        PowerPopupContent popup(*rig.pm);
        popup.show();
        EXPECT_EQ(rig.pm->watchers(), 2);
        popup.hide();
        EXPECT_EQ(rig.pm->watchers(), 1);
    }
    page.hide();
    EXPECT_EQ(rig.pm->watchers(), 0);
    waitUntil([&] { return rig.pm->pendingTasks() == 0; }, 5000);
}

TEST(PowerPage, HeroFollowsTheSession) {
    ViewRig rig;
    PowerPage page(*rig.store, *rig.pm);
    rig.pm->stop();
    EXPECT_EQ(page.heroTitle()->text(), "Sleeping normally");
    EXPECT_EQ(page.heroDetailLine()->text(),
              "Your computer follows the normal sleep schedule. Turn on to keep it awake for a chosen time.");
    EXPECT_TRUE(page.plus30()->isHidden());
    EXPECT_EQ(page.powerRing()->caption(), "idle");

    rig.holdingSession(std::nullopt);
    EXPECT_EQ(page.heroDetailLine()->text(), "Until you turn it off");
    EXPECT_TRUE(page.plus30()->isHidden()) << "nothing to extend without a limit";
    EXPECT_EQ(page.powerRing()->countdown(), "∞");
    EXPECT_EQ(page.powerRing()->caption(), "no limit");

    rig.holdingSession(3600);
    EXPECT_FALSE(page.plus30()->isHidden());
    EXPECT_TRUE(page.heroDetailLine()->text().startsWith("Until "));
    EXPECT_EQ(page.powerRing()->caption(), "remaining");
    page.plus30()->click();
    EXPECT_EQ(*rig.pm->endDate(), kT0.addSecs(5400));
    page.plus60()->click();
    EXPECT_EQ(*rig.pm->endDate(), kT0.addSecs(9000));
    EXPECT_EQ(page.powerRing()->countdown(), "2:30:00");
    EXPECT_DOUBLE_EQ(PowerPage::fraction(*rig.pm), 1.0);

    // Battery only while on AC: paused by scope, said in the detail line.
    StoreTestAccess(*rig.store).battery = BatterySample{80, true, true, std::nullopt};
    rig.pm->setScope(PowerManager::Scope::battery);
    EXPECT_FALSE(rig.pm->holding());
    EXPECT_TRUE(page.heroDetailLine()->text().endsWith(" · paused (battery only)"))
        << page.heroDetailLine()->text().toStdString();
    // Paused, nothing holds the machine awake: no clock runs down, nothing to extend.
    EXPECT_EQ(page.heroTitle()->text(), "Not keeping your computer awake");
    EXPECT_EQ(page.powerRing()->countdown(), "—");
    EXPECT_EQ(page.powerRing()->caption(), "paused");
    EXPECT_TRUE(page.plus30()->isHidden());
    rig.pm->setState([&](PowerManager::State& s) { s.lidActive = true; });
    EXPECT_TRUE(page.heroDetailLine()->text().endsWith(" · paused (battery only) · lid-closed mode on"));
    EXPECT_FALSE(page.lidActiveRow()->isHidden());
}

// No lock held: the session's window still runs, but nothing keeps the
// machine awake, so neither the hero nor the popup shows a clock running down
// or offers to extend it; once the locks are granted the countdown is back.
TEST(PowerViews, NoLockShowsNoCountdown) {
    const struct {
        const char* name;
        std::optional<double> duration;
        const char* lang;
        QString caption;
    } cases[] = {
        {"limited", 7200, "en", "no lock"},
        {"no limit", std::nullopt, "en", "no lock"},
        {"limited, Malay", 7200, "ms", "tiada kunci"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRig rig;
        Lang::shared().setCode(c.lang);
        PowerPage page(*rig.store, *rig.pm);
        PowerPopupContent popup(*rig.pm);
        rig.pm->setDuration(c.duration);
        rig.pm->start();
        ASSERT_TRUE(waitUntil([&] { return rig.pm->pendingTasks() == 0 && rig.pm->lockProblem(); }, 5000));
        ASSERT_TRUE(rig.pm->notKeptAwake());

        EXPECT_EQ(page.powerRing()->ring()->values().value, 0);
        EXPECT_EQ(page.powerRing()->countdown(), "—");
        EXPECT_EQ(page.powerRing()->caption(), c.caption);
        EXPECT_TRUE(page.plus30()->isHidden());
        EXPECT_TRUE(page.plus60()->isHidden());
        EXPECT_TRUE(page.activeSwitch()->isChecked()) << "the wish stays on while the locks are asked for again";
        EXPECT_EQ(popup.powerRing()->ring()->values().value, 0);
        EXPECT_EQ(popup.powerRing()->countdown(), "—");

        rig.grant();
        EXPECT_EQ(page.powerRing()->countdown(), c.duration ? "2:00:00" : "∞");
        EXPECT_EQ(popup.powerRing()->countdown(), c.duration ? "2:00:00" : "∞");
        EXPECT_GT(page.powerRing()->ring()->values().value, 0);
        EXPECT_EQ(page.plus30()->isHidden(), !c.duration);
    }
}

// While the locks are asked for nothing holds the machine awake yet: no view
// counts down or calls it kept awake until the answer grants them, in either
// language.
TEST(PowerViews, NothingCountsDownBeforeTheLocksAreGranted) {
    const struct {
        const char* lang;
        QString title, popupTitle, detail, caption;
    } cases[] = {
        {"en", "Not keeping your computer awake", "Not kept awake", "Asking for the sleep locks…", "asking"},
        {"ms", "Komputer awak tidak dikekalkan berjaga", "Tidak berjaga", "Sedang meminta kunci tidur…", "meminta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // As on a machine without a system bus: logind cannot be asked, the
        // desktop's inhibition is asked for on the session bus, whose answer
        // takes a while.
        PrivateBus session;
        ASSERT_FALSE(session.address().isEmpty()) << "dbus-daemon did not start";
        ViewRig rig(session.connect(QStringLiteral("power-views-%1").arg(c.lang)));
        Lang::shared().setCode(c.lang);
        PowerPage page(*rig.store, *rig.pm);
        PowerPopupContent popup(*rig.pm);
        rig.pm->setDuration(3600);
        rig.pm->start();
        ASSERT_TRUE(rig.pm->requestPending()) << "the answer came before the views could be read";
        EXPECT_TRUE(rig.pm->asking());
        EXPECT_FALSE(rig.pm->keptAwake());
        EXPECT_EQ(page.heroTitle()->text(), c.title);
        EXPECT_EQ(page.heroDetailLine()->text(), c.detail);
        EXPECT_EQ(page.powerRing()->countdown(), "—");
        EXPECT_EQ(page.powerRing()->caption(), c.caption);
        EXPECT_EQ(page.powerRing()->ring()->values().value, 0);
        EXPECT_TRUE(page.plus30()->isHidden());
        EXPECT_TRUE(page.activeSwitch()->isChecked()) << "the switch shows the wish";
        EXPECT_EQ(popup.title()->text(), c.popupTitle);
        EXPECT_EQ(popup.powerRing()->countdown(), "—");
        EXPECT_EQ(popup.powerRing()->ring()->values().value, 0);

        // Refused (no bus here): no longer asking, the reason instead.
        ASSERT_TRUE(waitUntil([&] { return rig.pm->pendingTasks() == 0 && !rig.pm->requestPending(); }, 5000));
        EXPECT_FALSE(rig.pm->asking());
        EXPECT_TRUE(rig.pm->lockProblem());
        EXPECT_EQ(page.heroTitle()->text(), c.title);
        EXPECT_EQ(page.powerRing()->countdown(), "—");

        rig.grant();
        EXPECT_EQ(page.powerRing()->countdown(), "1:00:00");
        EXPECT_EQ(popup.powerRing()->countdown(), "1:00:00");
        EXPECT_NE(page.heroTitle()->text(), c.title);
    }
}

// No lock taken is not a pause: the detail line has no paused note but the
// reason, and the message line stays for outcomes.
TEST(PowerPage, NoLockIsNeverShownAsAPause) {
    ViewRig rig;
    PowerPage page(*rig.store, *rig.pm);
    rig.pm->setDuration(std::nullopt);
    rig.pm->start();
    ASSERT_TRUE(waitUntil([&] { return rig.pm->pendingTasks() == 0 && rig.pm->lockProblem(); }, 5000));
    EXPECT_FALSE(page.heroDetailLine()->text().contains("paused")) << page.heroDetailLine()->text().toStdString();
    EXPECT_TRUE(page.heroDetailLine()->text().startsWith("There is no system bus"));
    EXPECT_TRUE(page.messageRow()->isHidden());
}

TEST(PowerPage, CustomMinutes) {
    const struct {
        const char* text;
        bool enabled;
        std::optional<double> duration;  // after "Set"; none: unchanged
    } cases[] = {
        {"90", true, 5400}, {"0.5", true, 30}, {"abc", false, {}}, {" 5", false, {}}, {"5 ", false, {}},
        {"", false, {}},    {"0", true, {}},   {"-3", true, {}},   {"inf", true, {}}, {"1e300", true, {}},
    };
    for (const auto& c : cases) {
        ViewRig rig;
        PowerPage page(*rig.store, *rig.pm);
        page.customField()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(page.setButton()->isEnabled(), c.enabled) << c.text;
        page.setButton()->click();
        if (!c.enabled) continue;
        if (c.duration) {
            EXPECT_EQ(rig.pm->duration(), c.duration) << c.text;
            EXPECT_TRUE(page.customField()->text().isEmpty()) << c.text;
        } else {
            EXPECT_EQ(rig.pm->duration(), 7200) << c.text;
            EXPECT_EQ(page.customField()->text(), QString::fromUtf8(c.text)) << c.text;
        }
    }
    ViewRig rig;
    PowerPage page(*rig.store, *rig.pm);
    page.customField()->setText("90");
    page.setButton()->click();
    EXPECT_EQ(page.selectedLine()->text(), "Selected: 1h 30m");
    rig.pm->setDuration(std::nullopt);
    EXPECT_EQ(page.selectedLine()->text(), "Selected: forever");

    // The field's hint is in the interface language too.
    for (const auto& [lang, hint] : {std::pair{"en", "minutes"}, std::pair{"ms", "minit"}}) {
        Lang::shared().setCode(lang);
        const PowerPage shown(*rig.store, *rig.pm);
        EXPECT_EQ(shown.customField()->placeholderText(), hint) << lang;
    }
    Lang::shared().setCode("en");
}

TEST(PowerPage, StatusCardShowsSourceBatteryAndHolders) {
    ViewRig rig;
    PowerPage page(*rig.store, *rig.pm);
    StoreTestAccess(*rig.store).battery.reset();
    page.refresh();
    EXPECT_EQ(page.statusRows()[0]->value(), "AC power");
    EXPECT_TRUE(page.statusRows()[1]->isHidden()) << "no Battery row without a battery";
    EXPECT_FALSE(page.noHolders()->isHidden());

    StoreTestAccess(*rig.store).battery = BatterySample{80, true, false, std::nullopt};
    rig.pm->setState([&](PowerManager::State& s) {
        s.holders = {{QUuid::createUuid(), 4242, "systemd-inhibit", "Idle sleep", "Backup", 1},
                     {QUuid::createUuid(), 5150, "<b>firefox</b>", "System sleep", "Playing video", 1}};
    });
    EXPECT_EQ(page.statusRows()[0]->value(), "Battery");
    EXPECT_EQ(page.statusRows()[1]->value(), "80% · charging");
    Lang::shared().setCode("ms");
    EXPECT_EQ(page.statusRows()[1]->shownValue(), "80% · mengecas");
    Lang::shared().setCode("en");
    EXPECT_TRUE(page.noHolders()->isHidden());
    ASSERT_EQ(page.holderRows().size(), 2);
    EXPECT_TRUE(page.holderRows()[0].stop) << "systemd-inhibit can be ended";
    EXPECT_FALSE(page.holderRows()[1].stop);
    EXPECT_EQ(page.holderRows()[1].name->text(), "<b>firefox</b>") << "a process name is shown as it is";
    EXPECT_EQ(page.holderRows()[1].detail->text(), "System sleep · Playing video");
}

TEST(PowerPage, SystemCardEditsApplyAndReload) {
    ViewRig rig;
    PowerPage page(*rig.store, *rig.pm);
    EXPECT_FALSE(page.applyButton()->isEnabled());
    EXPECT_FALSE(page.reloadButton()->isEnabled());
    EXPECT_TRUE(page.progress()->isHidden());

    // Choosing the value already selected still counts as an edit.
    Picker* display = page.sleepPicker(true, true);
    display->choose(display->currentIndex() < 0 ? 0 : display->currentIndex());
    EXPECT_TRUE(rig.pm->settingsDirty());
    EXPECT_TRUE(page.applyButton()->isEnabled());
    EXPECT_TRUE(page.reloadButton()->isEnabled());

    Picker* sleep = page.sleepPicker(false, false);
    sleep->choose(PowerPage::sleepChoices().indexOf(30));
    EXPECT_EQ(rig.pm->ac().sleep, 30);
    page.lowPowerSwitch(true)->button()->click();
    EXPECT_TRUE(rig.pm->lowBattery());

    // A command running: Apply and "Turn off" wait, the progress shows.
    rig.pm->setState([&](PowerManager::State& s) {
        s.busy = true;
        s.lidActive = true;
    });
    EXPECT_FALSE(page.applyButton()->isEnabled());
    EXPECT_TRUE(page.reloadButton()->isEnabled());
    EXPECT_FALSE(page.progress()->isHidden());
    EXPECT_FALSE(page.lidTurnOff()->isEnabled());
    rig.pm->setState([&](PowerManager::State& s) { s.busy = false; });
    EXPECT_TRUE(page.lidTurnOff()->isEnabled());

    page.reloadButton()->click();
    EXPECT_FALSE(rig.pm->settingsDirty());
    EXPECT_FALSE(page.applyButton()->isEnabled());
    waitUntil([&] { return rig.pm->pendingTasks() == 0; }, 5000);
}

// A holder list that could not be read is not an empty one; a display-off
// time the desktop keeps to itself has no rows at all (not empty disabled
// pickers); a sleep time that could not be read shows no value and the card
// says why; a power profile that was not read shows no Low Power Mode switch.
TEST(PowerPage, UnreadHoldersAndUnknownTimesAreSaidSo) {
    const struct {
        const char* name;
        bool holdersRead;
        bool displayKnown;
        bool sleepKnown;
        bool lowPowerKnown = true;
    } cases[] = {{"all known", true, true, true},
                 {"holders unread", false, true, true},
                 {"display unknown", true, false, true},
                 {"sleep unread", true, true, false},
                 {"no power profile", true, true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRig rig;
        PowerPage page(*rig.store, *rig.pm);
        page.resize(1100, 1400);
        page.show();
        rig.pm->setState([&](PowerManager::State& s) {
            s.holdersRead = c.holdersRead;
            s.displaySleepKnown = c.displayKnown;
            s.sleepKnown = c.sleepKnown;
            s.lowPowerKnown = c.lowPowerKnown;
            s.battery = {10, 30};
            s.ac = {10, 0};
        });
        EXPECT_EQ(page.noHolders()->isHidden(), !c.holdersRead);
        EXPECT_EQ(page.holdersUnread()->isHidden(), c.holdersRead);
        EXPECT_EQ(page.holdersUnread()->text(), "The list of apps preventing sleep could not be read.");
        EXPECT_EQ(page.displayUnknown()->isHidden(), c.displayKnown);
        EXPECT_EQ(page.sleepUnknown()->isVisible(), !c.sleepKnown);
        EXPECT_TRUE(page.sleepUnknown()->text().contains("systemd-logind"))
            << page.sleepUnknown()->text().toStdString();
        for (const bool battery : {true, false}) {
            EXPECT_EQ(page.lowPowerSwitch(battery)->isVisible(), c.lowPowerKnown);
            SCOPED_TRACE(battery ? "battery" : "AC");
            Picker* display = page.sleepPicker(battery, true);
            EXPECT_EQ(display->isVisible(), c.displayKnown);
            if (c.displayKnown) { EXPECT_EQ(display->value(), QVariant(10)); }
            Picker* sleep = page.sleepPicker(battery, false);
            EXPECT_EQ(sleep->isEnabled(), c.sleepKnown);
            EXPECT_EQ(sleep->value(), c.sleepKnown ? QVariant(battery ? 30 : 0) : QVariant());
        }
    }
}

// The system card says what applying asks for: an administrator for the login
// manager's idle sleep, nothing for the desktop's own settings; and never a
// password of another system's.
TEST(PowerPage, SystemCardSaysWhatApplyingAsksFor) {
    const struct {
        const char* lang;
        bool needsAdmin;
        QString intro;
    } cases[] = {
        {"en", true,
         "Change when your computer sleeps on its own. A new sleep time is set by the login manager, which asks an "
         "administrator to approve it."},
        {"en", false,
         "Change when your computer sleeps on its own. These are the desktop's own power settings: applying them "
         "asks for no password."},
        {"ms", true,
         "Tukar bila komputer awak tidur sendiri. Masa tidur baharu ditetapkan oleh pengurus log masuk, yang meminta "
         "pentadbir meluluskannya."},
        {"ms", false,
         "Tukar bila komputer awak tidur sendiri. Ini settings kuasa desktop sendiri: untuk guna, tiada kata laluan "
         "diminta."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + (c.needsAdmin ? " logind" : " desktop"));
        ViewRig rig;
        Lang::shared().setCode(c.lang);
        PowerPage page(*rig.store, *rig.pm);
        rig.pm->setState([&](PowerManager::State& s) { s.sleepNeedsAdmin = c.needsAdmin; });
        EXPECT_EQ(page.systemIntro()->text(), c.intro);
    }
}

// The centre texts of both rings, in both languages, stay inside the stroke.
TEST(PowerRing, EveryCentreTextFitsInsideTheRing) {
    struct State {
        const char* name;
        bool active;
        std::optional<double> duration;
        double elapsed;  // seconds since the start
        bool locked = true;
    };
    const State states[] = {
        {"off", false, 3600, 0},         {"no limit", true, std::nullopt, 0}, {"a day left", true, 86399, 0},
        {"long custom", true, 3.6e9, 0}, {"minutes left", true, 3600, 1200},  {"no lock", true, 3600, 0, false},
    };
    for (const char* lang : {"en", "ms"}) {
        for (const State& st : states) {
            SCOPED_TRACE(std::string(lang) + " " + st.name);
            ViewRig rig;
            Lang::shared().setCode(lang);
            PowerPage page(*rig.store, *rig.pm);
            PowerPopupContent popup(*rig.pm);
            rig.pm->setDuration(st.duration);
            if (st.active && st.locked) rig.holdingSession(st.duration);
            if (st.active && !st.locked) {
                rig.pm->start();
                ASSERT_TRUE(waitUntil([&] { return rig.pm->pendingTasks() == 0 && rig.pm->lockProblem(); }, 5000));
            }
            rig.t = kT0.addMSecs(qint64(st.elapsed * 1000));
            rig.pm->evaluate();
            for (PowerRing* ring : {page.powerRing(), popup.powerRing()}) {
                const double inner = ring->innerDiameter();
                const ChromeText* countdown = ring->countdownText();
                EXPECT_LE(QFontMetricsF(countdown->font()).horizontalAdvance(countdown->text()), inner)
                    << countdown->text().toStdString();
                if (const ChromeText* caption = ring->captionText()) {
                    EXPECT_LE(QFontMetricsF(caption->font()).horizontalAdvance(caption->text()), inner)
                        << caption->text().toStdString();
                }
            }
        }
    }
}

// A session that is off shows the empty track: no arc, not even a dot at the top.
TEST(PowerRing, ValueZeroPaintsNoArcCap) {
    const PageColorPair colors = pageColors(Page::power);
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 &&
               std::abs(a.blue() - b.blue()) < 48;
    };
    // Pixels of the arc's colours in a square around the top of the circle.
    auto arcPixels = [&](PowerRing& ring) {
        const QImage image = ring.grab().toImage();
        const Ring* dial = ring.ring();
        const QPoint top = dial->mapTo(&ring, QPoint(dial->width() / 2, int(Ring::overhang(dial->values().size))));
        const int half = int(Ring::metrics(dial->values().size).lineWidth);
        int n = 0;
        for (int y = std::max(0, top.y() - half); y <= std::min(image.height() - 1, top.y() + half); ++y)
            for (int x = top.x() - half; x <= top.x() + half; ++x)
                if (near(image.pixelColor(x, y), colors[0]) || near(image.pixelColor(x, y), colors[1])) ++n;
        return n;
    };
    for (const double size : {84.0, 124.0}) {
        SCOPED_TRACE(size);
        PowerRing ring(size, size > 100);
        ring.set(0, "Off", 24, "idle");
        ring.resize(ring.sizeHint());
        EXPECT_EQ(arcPixels(ring), 0);
        ring.set(0.5, "30:00", 15, "remaining");
        EXPECT_GT(arcPixels(ring), 0) << "the arc itself is seen where it starts";
    }
}

// "Off" as a state reads "Mati" in Malay, as the switch's "MATI" does; the
// action's "Matikan" ("turn off") stays with the buttons.
TEST(PowerPage, OffAsAStateReadsAsAStateInMalay) {
    ViewRig rig;
    Lang::shared().setCode("ms");
    PowerPage page(*rig.store, *rig.pm);
    page.refresh();
    EXPECT_EQ(page.powerRing()->countdown(), "Mati");
    ASSERT_EQ(page.statusRows().size(), 3);
    EXPECT_EQ(page.statusRows()[2]->shownValue(), "Mati") << "the lid-closed row";
    Lang::shared().setCode("en");
    page.refresh();
    EXPECT_EQ(page.powerRing()->countdown(), "Off");
}
