// Contrast of what a user must see, in every appearance and look, measured
// on what the code paints: the window's background with every page's glow,
// cards of every tint over it, and the controls and dots drawn on them. The
// least ratio found anywhere must reach the web's accessibility figures: 3:1
// for a control's boundary or a meaningful dot, 4.5:1 for text.

#include "EmptyStore.h"
#include "StoreTestAccess.h"
#include "TestUtil.h"

#include "metrics/Page.h"
#include "pages/PageModels.h"
#include "pages/SettingsPage.h"
#include "platform/Defaults.h"
#include "platform/Inhibitors.h"
#include "power/PowerManager.h"
#include "power/PowerPage.h"
#include "ui/Aurora.h"
#include "ui/CardChrome.h"
#include "ui/GlassCard.h"
#include "ui/Looks.h"
#include "ui/PageColors.h"
#include "ui/PushButton.h"
#include "ui/Theme.h"
#include "updater/UpdateCard.h"
#include "updater/Updater.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A small window: the glows keep their size, so more of it lies under their
// strongest part than in a window of the usual size.
constexpr QSize kWindow(640, 440);
constexpr int kStep = 40;

struct Style {
    bool dark;
    Look look;
    std::string name() const {
        return std::string(dark ? "dark" : "light") + (look == Look::flat ? " flat" : " gradient");
    }
};
const Style kStyles[] = {{false, Look::flat}, {false, Look::gradient}, {true, Look::flat}, {true, Look::gradient}};

// Draws in one appearance and look for the life of the object.
class StyleScope {
public:
    explicit StyleScope(const Style& s) : m_dark(Theme::isDark()), m_look(LookStore::shared().look()) {
        Theme::setDark(s.dark);
        QApplication::setPalette(s.dark ? LookStore::darkPalette() : LookStore::lightPalette());
        LookStore::shared().setLook(s.look);
    }
    ~StyleScope() {
        Theme::setDark(m_dark);
        QApplication::setPalette(m_dark ? LookStore::darkPalette() : LookStore::lightPalette());
        LookStore::shared().setLook(m_look);
    }

private:
    bool m_dark;
    Look m_look;
};

// Every backdrop a control may lie on: the window's (or a popup's) background
// under each page's tint, alone or under a card of any tint, as painted.
QVector<QImage> backdrops(const Style& s, bool onCard) {
    QVector<QColor> cardTints;
    for (const Theme::PaletteColor c : Theme::allPaletteColors) cardTints << Theme::palette(c);
    QVector<QImage> out;
    for (const Page page : allPages) {
        QImage base(kWindow, QImage::Format_ARGB32_Premultiplied);
        QPainter bp(&base);
        Aurora::paint(bp, QRectF(QPointF(0, 0), QSizeF(kWindow)), pageTint(page, s.look), s.dark, s.look);
        bp.end();
        if (!onCard) {
            out << base;
            continue;
        }
        // Under the pointer: the strongest wash of the card's tint.
        for (const QColor& tint : cardTints) {
            QImage card = base;
            QPainter cp(&card);
            GlassCard::paintBackground(cp, QRectF(QPointF(0, 0), QSizeF(kWindow)), tint, true, s.look);
            out << card;
        }
        if (s.look == Look::flat) break;  // one background for every page
    }
    return out;
}

// The least ratio of `color` to any point of the backdrops.
double leastAgainst(const QColor& color, const QVector<QImage>& images) {
    double least = 21;
    for (const QImage& image : images)
        for (int y = 2 * kStep; y < image.height() - kStep; y += kStep)
            for (int x = kStep; x < image.width() - kStep; x += kStep)
                least = std::min(least, Theme::contrastRatio(color, QColor(image.pixel(x, y))));
    return least;
}

// Off switches drawn over the backdrops on a grid: the least ratio of a
// track's edge (the middle of its top side) to the backdrop just above it.
double leastSwitchEdge(QVector<QImage> images) {
    double least = 21;
    for (QImage& image : images) {
        QPainter p(&image);
        for (int y = 2 * kStep; y < image.height() - kStep; y += kStep)
            for (int x = kStep; x < image.width() - kStep; x += kStep)
                Chrome::paintSwitch(p, QRectF(x - 20, y, 32, 18), {}, 2);
        p.end();
        for (int y = 2 * kStep; y < image.height() - kStep; y += kStep)
            for (int x = kStep; x < image.width() - kStep; x += kStep)
                least = std::min(least, Theme::contrastRatio(QColor(image.pixel(x, y)), QColor(image.pixel(x, y - 3))));
    }
    return least;
}

// A filled button as drawn: its fill above the label, and the label's ink,
// the drawn colour that differs most from the fill.
// A translucent button is drawn over `under`.
double labelContrast(QWidget* button, const QColor& under = QColor()) {
    button->ensurePolished();
    button->resize(button->sizeHint());
    QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(under.isValid() ? under : QColor(Qt::transparent));
    button->render(&image, QPoint(), QRegion(),
                   under.isValid() ? QWidget::DrawChildren : QWidget::DrawWindowBackground | QWidget::DrawChildren);
    const QColor fill(image.pixel(image.width() / 2, 2));
    double most = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = std::max(most, Theme::contrastRatio(fill, QColor(image.pixel(x, y))));
    return most;
}

}  // namespace

TEST(Contrast, ControlsDotsAndLabelsReadInEveryAppearanceAndLook) {
    resetDefaults();
    EmptyStore store;
    StoreTestAccess(*store).diskTotal = 1000e9;
    StoreTestAccess(*store).diskUsed = 250e9;
    Updater updater{Defaults::shared()};
    // A power manager that asks no bus, with an edit to apply.
    PowerManager::Options o;
    o.inhibitors = std::make_shared<Inhibitors>(QDBusConnection("none"), QDBusConnection("none"));
    o.readAtStart = false;
    o.lidControl = false;
    o.runner = [](QString, QStringList, int) -> QCoro::Task<PowerManager::RunResult> { co_return {}; };
    PowerManager pm(Defaults::shared(), *store, o);
    pm.editSettings(pm.battery(), pm.ac(), true, false);

    struct Row {
        const char* what;
        double least;
        std::function<double()> ratio;
    };
    QVector<QImage> cards, windows;  // the backdrops of the style in force
    const Row rows[] = {
        {"an off switch's edge on a card", 3.0, [&] { return leastSwitchEdge(cards); }},
        {"an off switch's edge on the window or a popup", 3.0, [&] { return leastSwitchEdge(windows); }},
        {"the Disk page's Total dot on a card", 3.0,
         [&] {
             const QVector<LegendLine> legend = PageModel::disk(*store, {}).legend;
             return legend.size() == 3 && legend[2].label == "Total" ? leastAgainst(legend[2].color, cards) : 0.0;
         }},
        {"the label of \"Check for updates\"", 4.5,
         [&] {
             updater.preview(Updater::State::of(Updater::State::Kind::idle), std::nullopt);
             UpdateCard card(updater);
             auto* check = card.findChild<QPushButton*>("checkButton");
             return check ? labelContrast(check) : 0.0;
         }},
        {"the label of \"Download & install\"", 4.5,
         [&] {
             Release r;
             r.tagName = "v9.0";
             r.htmlUrl = "https://github.com/vorla/vorla/releases/v9.0";
             r.assets = {{"Vorla.zip", 2048, "https://github.com/a.zip"}};
             updater.preview(Updater::State::of(Updater::State::Kind::available), r);
             UpdateCard card(updater);
             auto* install = card.findChild<QPushButton*>("installButton");
             return install ? labelContrast(install) : 0.0;
         }},
        {"the label of \"Apply settings\"", 4.5,
         [&] {
             PowerPage page(*store, pm);
             return page.applyButton()->isEnabled() ? labelContrast(page.applyButton()) : 0.0;
         }},
        {"the label of \"Reset\"", 4.5,
         [&] {
             SettingsPage page(*store, Defaults::shared());
             return labelContrast(page.resetButton());
         }},
        {"the label of a prominent button in the accent (\"Hibernate all\")", 4.5,
         [&] {
             PushButton button(QStringLiteral("Hibernate all (3)"), QString(), PushButton::Style::prominent,
                               PushButton::Size::large);
             return labelContrast(&button);
         }},
        {"the label of a red bordered button (\"Off\")", 4.5,
         [&] {
             PushButton button(QStringLiteral("Off"), QString(), PushButton::Style::bordered, PushButton::Size::small);
             button.setTint(Theme::red());
             return labelContrast(&button, Theme::surface2());
         }},
        {"orange text on a card (sleep apps, an update's error)", 4.5,
         [&] { return leastAgainst(Theme::tintedText(Theme::orange()), cards); }},
        {"a popover header's figure in its page's tint", 4.5,
         [&] {
             // Each on its own page's window (the backdrops come in page order).
             double least = 21;
             for (int i = 0; i < int(allPages.size()) && i < windows.size(); ++i)
                 least = std::min(least, leastAgainst(Theme::tintedText(pageTint(allPages[i])), {windows[i]}));
             return least;
         }},
    };
    for (const Style& s : kStyles) {
        const StyleScope scope(s);
        cards = backdrops(s, true);
        windows = backdrops(s, false);
        for (const Row& row : rows) {
            SCOPED_TRACE(s.name() + ": " + row.what);
            EXPECT_GE(row.ratio(), row.least);
        }
    }
    resetDefaults();
}
