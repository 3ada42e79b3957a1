#include "TestUtil.h"

#include "app/Services.h"
#include "app/AppDelegate.h"
#include "app/SelfTests.h"
#include "platform/Defaults.h"
#include "power/PowerManager.h"
#include "ui/Lang.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(Startup, DiagnosticSwitchesMatchWholeArgumentsInTableOrder) {
    struct Case {
        QStringList args;
        const char* expected;
    };
    const Case cases[] = {
        {{"vorla"}, nullptr},
        {{"vorla", "--selftest-devactions"}, "--selftest-devactions"},
        {{"vorla", "--selftest-power", "--selftest"}, "--selftest"},
        {{"vorla", "--selftest-dev"}, "--selftest-dev"},
        {{"vorla", "--selftest=1", "-selftest", "--selftests"}, nullptr},
        {{"vorla", "-startPage", "CPU", "--selftest-power"}, "--selftest-power"},
    };
    for (const auto& c : cases) {
        const auto got = SelfTests::requestedSwitch(c.args);
        if (c.expected)
            EXPECT_EQ(got, QString(c.expected)) << c.args.join(' ').toStdString();
        else
            EXPECT_FALSE(got.has_value()) << c.args.join(' ').toStdString();
    }
}

TEST(Startup, QuitAsksOnlyWhileOurLidClosedModeIsOn) {
    resetDefaults();
    PowerManager& pm = Services::powerManager();
    pm.setState([&](PowerManager::State& s) { s.lidActive = false; });
    EXPECT_TRUE(AppDelegate::shared().quitRequested());
    pm.setState([&](PowerManager::State& s) { s.lidActive = true; });  // turned on by another tool
    EXPECT_TRUE(AppDelegate::shared().quitRequested());
    Defaults::shared().set("power.lidByUs", true);
    pm.setState([&](PowerManager::State& s) { s.lidSafetyRevert = true; });  // a revert is armed: nothing to ask
    EXPECT_TRUE(AppDelegate::shared().quitRequested());
    pm.setState([&](PowerManager::State& s) {
        s.lidActive = false;
        s.lidSafetyRevert = false;
    });
    resetDefaults();
}

TEST(Startup, QuitConfirmationSpeaksTheInterfaceLanguageAndAnswersByButton) {
    struct Case {
        const char* lang;
        QString text, info;
        QStringList buttons;
        int press;  // index into buttons
        bool quits;
    };
    const Case cases[] = {
        {"en",
         "Lid-closed mode is still on",
         "Your computer will not sleep when the lid is closed until you turn this off.",
         {"Turn off & quit", "Quit anyway", "Cancel"},
         2,
         false},
        {"ms",
         Lang::translate("Lid-closed mode is still on"),
         Lang::translate("Your computer will not sleep when the lid is closed until you turn this off."),
         {Lang::translate("Turn off & quit"), Lang::translate("Quit anyway"), Lang::translate("Cancel")},
         1,
         true},
    };
    for (const Case& c : cases) {
        resetDefaults();
        Lang::shared().setCode(c.lang);
        PowerManager& pm = Services::powerManager();
        pm.setState([&](PowerManager::State& s) {
            s.lidActive = true;
            s.lidSafetyRevert = false;
        });
        Defaults::shared().set("power.lidByUs", true);
        QString text, info;
        QStringList shown;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            info = box->informativeText();
            QAbstractButton* press = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                const QString t = QString(b->text()).replace("&&", "&");
                shown << t;
                if (t == c.buttons[c.press]) press = b;
            }
            if (press)
                press->click();
            else
                box->reject();
        });
        const bool quits = AppDelegate::shared().quitRequested();
        EXPECT_EQ(text.toStdString(), c.text.toStdString()) << c.lang;
        EXPECT_EQ(info.toStdString(), c.info.toStdString()) << c.lang;
        for (const QString& b : c.buttons) EXPECT_TRUE(shown.contains(b)) << c.lang << " " << b.toStdString();
        EXPECT_EQ(quits, c.quits) << c.lang;
        pm.setState([&](PowerManager::State& s) { s.lidActive = false; });
    }
    Lang::shared().setCode("en");
    resetDefaults();
}

TEST(Startup, SingleInstanceSocketIsAFullPathInTheRuntimeFolder) {
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    QTemporaryDir runtime, tmp;
    const QString name = QStringLiteral("/vorla-reopen-%1").arg(::getuid());
    struct Case {
        const char* what;
        QByteArray runtime;
        QString expectedDir;
    };
    const Case cases[] = {
        {"runtime folder", runtime.path().toLocal8Bit(), runtime.path()},
        {"unset", QByteArray(), tmp.path()},
        {"missing folder", (runtime.path() + "/gone").toLocal8Bit(), tmp.path()},
    };
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    for (const Case& c : cases) {
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(AppDelegate::reopenSocketPath().toStdString(), (c.expectedDir + name).toStdString()) << c.what;
    }
    // Whichever TMPDIR a shell has, the runtime folder decides.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString withOneTmp = AppDelegate::reopenSocketPath();
    qputenv("TMPDIR", "/var/tmp");
    EXPECT_EQ(AppDelegate::reopenSocketPath(), withOneTmp);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTmp);
}
