#include "ui/Looks.h"

#include "platform/Defaults.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// The icon resources live in the core library; a static library only keeps
// their registration when something names it.
static void initIconResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(AppIcons);
        return true;
    }();
    (void)done;
}

namespace {}  // namespace

// ---- Raw values ---------------------------------------------------------------

QString lookRaw(Look l) { return l == Look::flat ? QStringLiteral("flat") : QStringLiteral("gradient"); }

Look lookFromRaw(const QString& raw) { return raw == QLatin1String("flat") ? Look::flat : Look::gradient; }

QString appearanceRaw(Appearance a) {
    switch (a) {
    case Appearance::light: return QStringLiteral("light");
    case Appearance::dark: return QStringLiteral("dark");
    case Appearance::automatic: break;
    }
    return QStringLiteral("auto");
}

Appearance appearanceFromRaw(const QString& raw) {
    if (raw == QLatin1String("light")) return Appearance::light;
    if (raw == QLatin1String("dark")) return Appearance::dark;
    return Appearance::automatic;
}

// ---- LookStore ----------------------------------------------------------------

LookStore& LookStore::shared() {
    static LookStore* instance = new LookStore();
    return *instance;
}

LookStore::LookStore() {
    // Creation only reads the choices; applying them is the launch's job.
    m_look = storedLook();
    m_appearance = storedAppearance();
    connect(&Desktop::shared(), &Desktop::colorSchemeChanged, this, &LookStore::onDesktopScheme);
}

Look LookStore::storedLook() { return lookFromRaw(Defaults::shared().text(Settings::Key::ThemeStyle)); }
Appearance LookStore::storedAppearance() {
    return appearanceFromRaw(Defaults::shared().text(Settings::Key::Appearance));
}

void LookStore::setLook(Look l) {
    const bool changed = l != m_look;
    m_look = l;
    Defaults::shared().set(Settings::Key::ThemeStyle, lookRaw(l));
    AppIconLook::apply(l);
    if (changed) emit lookChanged(l);
}

void LookStore::setAppearance(Appearance a) {
    const bool changed = a != m_appearance;
    m_appearance = a;
    Defaults::shared().set(Settings::Key::Appearance, appearanceRaw(a));
    applyAppearance(a);
    if (changed) emit appearanceChanged(a);
}

bool LookStore::dark() const { return Theme::isDark(); }

void LookStore::applyAppearance(Appearance a) {
    LookStore* self = &shared();
    QMetaObject::invokeMethod(
        self, [self, a] { self->applyNow(a); }, Qt::QueuedConnection);
}

void LookStore::applyNow(Appearance a) {
    m_applied = a;
    switch (a) {
    case Appearance::light: setDrawnDark(false, true); break;
    case Appearance::dark: setDrawnDark(true, true); break;
    case Appearance::automatic:
        // The last known desktop scheme at once, then whatever the desktop says.
        setDrawnDark(Desktop::shared().prefersDark(), true);
        Desktop::shared().followColorScheme();
        break;
    }
}

void LookStore::setDrawnDark(bool dark, bool force) {
    const bool was = Theme::isDark();
    Theme::setDark(dark);
    if (qApp && (force || was != dark)) QApplication::setPalette(dark ? darkPalette() : lightPalette());
    if (was != dark) emit darkChanged(dark);
}

void LookStore::onDesktopScheme() {
    if (m_applied == Appearance::automatic) setDrawnDark(Desktop::shared().prefersDark(), false);
}

void LookStore::setSystemDarkForTesting(bool dark) { LinuxDesktop::instance().setColorSchemeForTesting(dark ? 1 : 0); }

void LookStore::setPortalEnabled(bool enabled) { LinuxDesktop::instance().setPortalEnabled(enabled); }

static QPalette buildPalette(bool dark) {
    using Theme::Token;
    auto tok = [dark](Token t) { return Theme::token(t, dark); };
    const QColor text = Theme::text(dark);
    const QColor muted = tok(Token::muted);
    const QColor accent = tok(Token::accent);

    QPalette p;
    p.setColor(QPalette::Window, tok(Token::bg));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, tok(Token::surface));
    p.setColor(QPalette::AlternateBase, tok(Token::surface2));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, tok(Token::surface2));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Theme::fromHex(0xFFFFFF));
    p.setColor(QPalette::ToolTipBase, tok(Token::surface));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Theme::fromHex(0xFFFFFF));
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::LinkVisited, Theme::iconTint());
    // Bevel shades that styles derive frames and separators from.
    p.setColor(QPalette::Light, dark ? tok(Token::line).lighter(130) : Theme::fromHex(0xFFFFFF));
    p.setColor(QPalette::Midlight, tok(Token::line));
    p.setColor(QPalette::Mid, tok(Token::border));
    p.setColor(QPalette::Dark, dark ? Theme::fromHex(0x05060B) : tok(Token::border).darker(130));
    p.setColor(QPalette::Shadow, Theme::fromHex(0x000000));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    // A field that takes no input is filled like a track, not like the page's
    // fields, so it does not look as if it could be typed in.
    p.setColor(QPalette::Disabled, QPalette::Base, tok(Token::surface2));
    p.setColor(QPalette::Disabled, QPalette::Highlight, tok(Token::border));
    return p;
}

QPalette LookStore::lightPalette() { return buildPalette(false); }
QPalette LookStore::darkPalette() { return buildPalette(true); }

// ---- AppIconLook --------------------------------------------------------------

namespace AppIconLook {

static QString resourceFor(Look look) {
    return look == Look::flat ? QStringLiteral(":/vorla/icons/AppIcon-Flat.svg")
                              : QStringLiteral(":/vorla/icons/AppIcon.svg");
}

QImage render(Look look, int px) {
    initIconResources();
    QSvgRenderer svg(resourceFor(look));
    if (!svg.isValid() || px <= 0) return {};
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, px, px));
    return img;
}

QIcon icon(Look look) {
    // Never freed: icons must not outlive the application object's teardown.
    static auto* cache = new QHash<int, QIcon>();
    const int key = int(look);
    auto it = cache->constFind(key);
    if (it != cache->constEnd()) return *it;
    QIcon ic;
    for (int px : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage img = render(look, px);
        if (!img.isNull()) ic.addPixmap(QPixmap::fromImage(img));
    }
    cache->insert(key, ic);
    return ic;
}

void apply(Look look) {
    QObject* ctx = &LookStore::shared();
    QMetaObject::invokeMethod(
        ctx,
        [look] {
            // The flat icon when it can be drawn; otherwise the application's own.
            QIcon chosen = look == Look::flat ? icon(Look::flat) : QIcon();
            if (chosen.isNull()) chosen = icon(Look::gradient);
            QApplication::setWindowIcon(chosen);
        },
        Qt::QueuedConnection);
}

}  // namespace AppIconLook
