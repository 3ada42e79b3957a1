// A missing icon or text font is said once on stderr and in the main window,
// naming the Debian package that brings it, in the interface language.

#include "FakeTimers.h"
#include "PagesTestSupport.h"
#include "TestUtil.h"

#include "pages/MainWindow.h"
#include "pages/Router.h"
#include "platform/Defaults.h"
#include "ui/FontCheck.h"
#include "ui/Lang.h"
#include "ui/PageHost.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

QStringList packagesOf(const QList<FontCheck::Missing>& missing) {
    QStringList out;
    for (const auto& m : missing) out << m.package;
    return out;
}

// What check() wrote to its stream.
QString written(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    QByteArray out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, qsizetype(n));
    return QString::fromUtf8(out);
}

class FontNotice : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        Router::shared().setPage(std::nullopt);
        PageHost::shared().clear();
        Lang::shared().setCode(QStringLiteral("en"));
        FontCheck::resetForTesting();
        err = std::tmpfile();
        ASSERT_TRUE(err);
    }
    void TearDown() override {
        if (err) std::fclose(err);
        FontCheck::resetForTesting();
        Lang::shared().setCode(QStringLiteral("en"));
        settle();
        resetDefaults();
    }
    std::unique_ptr<MainWindow> shown() {
        auto w = std::make_unique<MainWindow>(*store, Defaults::shared(), nullptr, timers);
        w->show();
        settle();
        w->updateVisibility();
        return w;
    }
    static QString noticeOf(const MainWindow& w) {
        if (!w.content()) return QStringLiteral("<no content>");
        const auto* line = w.content()->findChild<QLabel*>(QStringLiteral("fontNotice"));
        return line && line->isVisible() ? line->text() : QString();
    }
    std::FILE* err = nullptr;
    EmptyStore store;
    FakeTimers timers;
};

TEST_F(FontNotice, MissingFontsAreFoundFromTheFamiliesThereAre) {
    const QString icons = QStringLiteral("fonts-material-design-icons-iconfont");
    const QString text = QStringLiteral("fonts-inter");
    struct Case {
        const char* name;
        QStringList families;
        QStringList missing;
    };
    const Case cases[] = {
        {"a system with neither", {"DejaVu Sans", "Noto Sans"}, {icons, text}},
        {"no icon font", {"DejaVu Sans", "Inter"}, {icons}},
        {"no Inter", {"Material Icons", "DejaVu Sans"}, {text}},
        // A family of the same maker is not the font itself.
        {"only Inter Display and Material Icons Outlined", {"Inter Display", "Material Icons Outlined"}, {icons, text}},
        {"both", {"Material Icons", "Inter", "DejaVu Sans"}, {}},
        {"fontconfig's own spelling", {"material icons", "inter"}, {}},
        {"an empty font list", {}, {icons, text}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(packagesOf(FontCheck::missing(c.families)), c.missing);
    }
}

TEST_F(FontNotice, IsWrittenOnceToStandardError) {
    FontCheck::check({"DejaVu Sans"}, err);
    FontCheck::check({"DejaVu Sans"}, err);
    FontCheck::check({"Inter", "Material Icons"}, err);
    const QString out = written(err);
    EXPECT_EQ(out.count('\n'), 2) << out.toStdString();
    EXPECT_TRUE(
        out.contains("Material Icons is missing: install the Debian package "
                     "fonts-material-design-icons-iconfont"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("Inter is missing: install the Debian package fonts-inter")) << out.toStdString();
    EXPECT_EQ(packagesOf(FontCheck::found()), QStringList({"fonts-material-design-icons-iconfont", "fonts-inter"}));
}

TEST_F(FontNotice, NothingIsSaidWhenBothFontsAreThere) {
    FontCheck::check({"Material Icons", "Inter"}, err);
    EXPECT_EQ(written(err), QString());
    auto w = shown();
    ASSERT_TRUE(w->content());
    EXPECT_EQ(noticeOf(*w), QString());
}

TEST_F(FontNotice, TheWindowSaysWhichPackageToInstallOnEveryPageInEitherLanguage) {
    FontCheck::check({"DejaVu Sans", "Inter"}, err);
    auto w = shown();
    ASSERT_TRUE(w->content());
    const QString english =
        "The icon font is missing: install the Debian package fonts-material-design-icons-iconfont.";
    EXPECT_EQ(noticeOf(*w), english);
    w->selectPage(Page::settings);
    settle();
    EXPECT_EQ(noticeOf(*w), english) << "another page";

    Lang::shared().setCode(QStringLiteral("ms"));
    ASSERT_TRUE(waitUntil([&] { return noticeOf(*w) != english; }, 10000));
    EXPECT_EQ(noticeOf(*w), "Fon ikon tiada: pasang pakej Debian fonts-material-design-icons-iconfont.");

    Lang::shared().setCode(QStringLiteral("en"));
    FontCheck::resetForTesting();
    FontCheck::check({"Material Icons"}, err);
    w->selectPage(Page::cpu);
    settle();
    EXPECT_EQ(noticeOf(*w), "The text font Inter is missing: install the Debian package fonts-inter.");
}

}  // namespace
