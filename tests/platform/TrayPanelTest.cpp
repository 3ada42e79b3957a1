// The panel's colour as the tray items see it: the tray's own colours, the
// pixels round an icon (read from an X server of the test's own), and the
// toolkit themes a D-Bus tray host follows.

#include "FakeProc.h"
#include "OwnXServer.h"
#include "TestUtil.h"

#include "platform/Desktop.h"
#include "platform/TrayPanel.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

TEST(TrayPanel, DarkMeansLightInkShowsBetter) {
    const struct {
        const char* color;
        bool dark;
    } cases[] = {{"#1F1F1F", true},  {"#2F2F2F", true},  {"#000000", true},  {"#3C3C8C", true},
                 {"#F0F0F0", false}, {"#FFFFFF", false}, {"#D6D6D6", false}, {"#9A9A9A", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        EXPECT_EQ(TrayPanel::isDark(QColor(QString::fromLatin1(c.color))), c.dark);
    }
}

// The icon draws its glyph inside its square; the edge shows the panel.
TEST(TrayPanel, TheRingRoundAnIconIsThePanel) {
    for (const QColor panel : {QColor("#1F1F1F"), QColor("#F0F0F0")}) {
        SCOPED_TRACE(panel.name().toStdString());
        QImage square(16, 16, QImage::Format_RGB32);
        square.fill(panel);
        QPainter p(&square);
        p.fillRect(QRect(2, 2, 12, 12), QColor("#1C1D26"));  // the glyph, nearly to the edge
        p.fillRect(QRect(0, 5, 1, 2), Qt::white);            // a stray pixel of a rim on the ring
        p.end();
        EXPECT_EQ(TrayPanel::colorOfRing(square), panel);
    }
    EXPECT_FALSE(TrayPanel::colorOfRing(QImage(2, 2, QImage::Format_RGB32)));
}

TEST(TrayPanel, ReadsTheTraysForegroundAndTheToolkitThemes) {
    // _NET_SYSTEM_TRAY_COLORS: 16-bit foreground, error, warning, success.
    QVector<unsigned long> colors(12, 0);
    colors[0] = colors[1] = colors[2] = 0xFFFF;
    EXPECT_EQ(TrayPanel::trayForeground(colors), QColor(255, 255, 255));
    EXPECT_FALSE(TrayPanel::trayForeground(colors.mid(0, 3)));

    const struct {
        const char* name;
        const char* ini;
        std::optional<bool> dark;
    } gtk[] = {
        {"prefers dark", "[Settings]\ngtk-application-prefer-dark-theme=1\ngtk-theme-name=Adwaita\n", true},
        {"prefers dark, spelt out", "[Settings]\ngtk-application-prefer-dark-theme = true\n", true},
        {"a dark theme's name", "[Settings]\ngtk-theme-name=Arc-Dark\n", true},
        {"a light theme", "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=0\n", false},
        {"a name that only contains dark", "[Settings]\ngtk-theme-name=Darkling\n", false},
        {"another section", "[Other]\ngtk-theme-name=Arc-Dark\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : gtk) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrayPanel::gtkThemeDark(QString::fromUtf8(c.ini)), c.dark);
    }
    EXPECT_EQ(TrayPanel::kdeWindowColor("[Colors:Window]\nBackgroundAlternate=1,2,3\nBackgroundNormal=32,35,38\n"),
              QColor(32, 35, 38));
    EXPECT_FALSE(TrayPanel::kdeWindowColor("[Colors:View]\nBackgroundNormal=32,35,38\n"));
    EXPECT_FALSE(TrayPanel::kdeWindowColor("[Colors:Window]\nBackgroundNormal=300,0,0\n"));

    // The files where the hosts' toolkits keep them; KDE's colours first.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    EXPECT_FALSE(TrayPanel::toolkitThemeDark(config.path()));
    ASSERT_TRUE(QDir(config.path()).mkpath("gtk-3.0"));
    writeTestFile(config.path() + "/gtk-3.0/settings.ini", "[Settings]\ngtk-theme-name=Yaru-dark\n");
    EXPECT_EQ(TrayPanel::toolkitThemeDark(config.path()), true);
    writeTestFile(config.path() + "/kdeglobals", "[Colors:Window]\nBackgroundNormal=239,240,241\n");
    EXPECT_EQ(TrayPanel::toolkitThemeDark(config.path()), false);
}

// With no colour scheme preferred, the panel a D-Bus tray host draws follows
// the toolkit theme; the panel seen on screen wins over everything.
TEST(TrayPanel, ThePanelSeenAndTheToolkitThemeDecideWhereTheSchemeSaysNothing) {
    const struct {
        const char* name;
        uint scheme;
        std::optional<bool> seen, toolkit;
        bool dark;
    } cases[] = {
        {"nothing known", 0, {}, {}, false},
        {"dark toolkit theme", 0, {}, true, true},
        {"the scheme prefers light", 2, {}, true, false},
        {"the scheme prefers dark", 1, {}, false, true},
        {"seen dark under a light scheme", 2, true, false, true},
        {"seen light under a dark scheme", 1, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Desktop::panelIsDark("XFCE", false, c.scheme, c.seen, c.toolkit), c.dark);
    }
    EXPECT_TRUE(Desktop::panelIsDark("GNOME", false, 2, std::nullopt, false)) << "GNOME Shell's top bar";
    EXPECT_FALSE(Desktop::panelIsDark("GNOME", false, 2, false, false)) << "unless seen otherwise";
}

namespace {
unsigned long pixelOf(const QColor& c) { return c.rgb() & 0xFFFFFFu; }
}  // namespace

// An XEmbed tray: its colours where it sets them, else the pixels round the icon.
TEST(TrayPanel, AnXEmbedTraysColoursAndThePixelsRoundAnIcon) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "no Xvfb";
    OwnXServer x;
    ASSERT_FALSE(x.display().isEmpty());
    Display* dpy = XOpenDisplay(x.display().toLocal8Bit().constData());
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);

    for (const QColor panelColor : {QColor("#1F1F1F"), QColor("#2F2F2F"), QColor("#F0F0F0"), QColor("#FFFFFF")}) {
        SCOPED_TRACE(panelColor.name().toStdString());
        // A panel across the top with an icon in it whose glyph reaches near its edge.
        const Window panel = XCreateSimpleWindow(dpy, root, 0, 0, 320, 30, 0, 0, pixelOf(panelColor));
        const Window icon = XCreateSimpleWindow(dpy, panel, 100, 7, 16, 16, 0, 0, pixelOf(panelColor));
        XMapWindow(dpy, icon);
        XMapWindow(dpy, panel);
        XSync(dpy, False);
        GC gc = XCreateGC(dpy, icon, 0, nullptr);
        XSetForeground(dpy, gc, pixelOf(QColor("#1C1D26")));
        XFillRectangle(dpy, icon, gc, 2, 2, 12, 12);
        XFreeGC(dpy, gc);
        XSync(dpy, False);
        const auto seen = TrayPanel::colorAround(QRect(100, 7, 16, 16), x.display());
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->name(), panelColor.name());
        // The same through a connection the caller holds, which stays open.
        const auto held = TrayPanel::colorAround(QRect(100, 7, 16, 16), dpy);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->name(), panelColor.name());
        XDestroyWindow(dpy, panel);
        XSync(dpy, False);
    }
    EXPECT_FALSE(TrayPanel::colorAround(QRect(310, 0, 40, 16), x.display())) << "off the screen";
    EXPECT_FALSE(TrayPanel::colorAround(QRect(310, 0, 40, 16), dpy)) << "off the screen";

    // The tray's own colours: a light foreground asks for light ink on a dark panel.
    EXPECT_FALSE(TrayPanel::xembedTrayDark(x.display())) << "no tray";
    const Window tray = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False), tray, CurrentTime);
    XSync(dpy, False);
    EXPECT_FALSE(TrayPanel::xembedTrayDark(x.display())) << "a tray without colours";
    EXPECT_FALSE(TrayPanel::xembedTrayDark(dpy)) << "a tray without colours";
    const Atom colors = XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False);
    for (const auto& [fg, dark] : {std::pair{0xFFFFUL, true}, std::pair{0x1000UL, false}}) {
        const unsigned long values[12] = {fg, fg, fg, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0};
        XChangeProperty(dpy, tray, colors, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values), 12);
        XSync(dpy, False);
        EXPECT_EQ(TrayPanel::xembedTrayDark(x.display()), dark) << fg;
        EXPECT_EQ(TrayPanel::xembedTrayDark(dpy), dark) << fg;
    }
    XCloseDisplay(dpy);
}

// Qt gives a tray icon's place in device independent units; at
// QT_SCALE_FACTOR=2 the X server shows it at twice those figures. The panel
// is read where the X server has it, so the ink is the same at every scale.
TEST(TrayPanel, AnIconOnAScaledScreenIsReadWhereTheXServerShowsIt) {
    struct Row {
        const char* what;
        QRect logical, screen;
        double ratio;
        QRect native;
    };
    const Row rows[] = {
        {"unscaled", {600, 3, 24, 24}, {0, 0, 1280, 720}, 1, {600, 3, 24, 24}},
        {"scale 2", {600, 3, 24, 24}, {0, 0, 640, 360}, 2, {1200, 6, 48, 48}},
        {"scale 1.5", {100, 2, 16, 16}, {0, 0, 853, 480}, 1.5, {150, 3, 24, 24}},
        {"a second screen keeps its origin", {1400, 10, 24, 24}, {1280, 0, 640, 360}, 2, {1520, 20, 48, 48}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(TrayPanel::toNative(row.logical, row.screen, row.ratio), row.native);
    }

    if (QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "no Xvfb";
    OwnXServer x(QStringLiteral("640x480x24"));
    ASSERT_FALSE(x.display().isEmpty());
    Display* dpy = XOpenDisplay(x.display().toLocal8Bit().constData());
    ASSERT_TRUE(dpy);
    const Window root = DefaultRootWindow(dpy);
    // A light panel on the right of a dark screen, an icon of 48 pixels in it:
    // Qt at scale 2 calls that icon 24 units at x 280.
    XSetWindowBackground(dpy, root, pixelOf(QColor("#101010")));
    XClearWindow(dpy, root);
    const Window panel = XCreateSimpleWindow(dpy, root, 400, 0, 240, 60, 0, 0, pixelOf(QColor("#F4F5FA")));
    XMapWindow(dpy, panel);
    XSync(dpy, False);
    const QRect logical(280, 3, 24, 24);
    const QRect native = TrayPanel::toNative(logical, QRect(0, 0, 320, 240), 2);
    const auto seen = TrayPanel::colorAround(native, dpy);
    ASSERT_TRUE(seen);
    EXPECT_FALSE(TrayPanel::isDark(*seen)) << seen->name().toStdString();
    const auto unscaled = TrayPanel::colorAround(logical, dpy);
    ASSERT_TRUE(unscaled);
    EXPECT_TRUE(TrayPanel::isDark(*unscaled)) << "the units read as pixels fall off the panel";
    XCloseDisplay(dpy);
}
