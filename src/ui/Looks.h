#pragma once
// The two looks (how views are drawn) and three appearances (light, dark or
// the desktop's own), chosen independently and kept in the settings
// ("themeStyle", "appearance"). Views read LookStore::shared().look() while
// they paint, without observing it; the main window rebuilds on lookChanged.
//
// Nothing is applied by creating the store: at launch the application calls
// AppIconLook::apply and LookStore::applyAppearance with the stored choices,
// and every later assignment applies itself on the next turn of the event loop.

#include "platform/Desktop.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QString>
#include <array>
#include <optional>

enum class Look { flat, gradient };
inline constexpr std::array<Look, 2> allLooks = {Look::flat, Look::gradient};
QString lookRaw(Look l);               // "flat", "gradient"
Look lookFromRaw(const QString& raw);  // "flat" -> flat; anything else -> gradient

enum class Appearance { automatic, light, dark };  // raw "auto", "light", "dark"
inline constexpr std::array<Appearance, 3> allAppearances = {Appearance::automatic, Appearance::light,
                                                             Appearance::dark};
QString appearanceRaw(Appearance a);
Appearance appearanceFromRaw(const QString& raw);  // "light", "dark"; anything else -> automatic

class LookStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(Look look READ look WRITE setLook NOTIFY lookChanged)
    Q_PROPERTY(Appearance appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
public:
    static LookStore& shared();

    Look look() const { return m_look; }
    Appearance appearance() const { return m_appearance; }
    bool flat() const { return m_look == Look::flat; }

    // The choices as stored now ("themeStyle", "appearance"); a value that is
    // not one of the raw texts, or not text at all, reads as gradient / auto.
    static Look storedLook();
    static Appearance storedAppearance();

    // Every assignment, also of the value already held, saves and applies.
    void setLook(Look l);
    void setAppearance(Appearance a);

    // Whether the interface is drawn dark now (same as Theme::isDark()).
    bool dark() const;

    // Schedules the appearance on the event loop and returns at once: light or
    // dark palette for the application; "auto" follows the desktop's colour
    // scheme (Desktop: xdg-desktop-portal), light when the desktop says
    // nothing, and keeps following it while "auto" is in force.
    static void applyAppearance(Appearance a);

    // The desktop's colour scheme as the portal reports it: 1 prefers dark,
    // 2 prefers light, 0 no preference (the rules live with Desktop).
    static bool schemePrefersDark(uint scheme) { return Desktop::schemePrefersDark(scheme); }
    static std::optional<uint> schemeFromReply(const QVariant& reply) { return Desktop::schemeFromReply(reply); }

    // The palettes applied for light and dark, built from the theme tokens.
    static QPalette lightPalette();
    static QPalette darkPalette();

    // Tests: the desktop's scheme as if the portal had answered it, and a
    // switch that keeps the desktop's portal off the session bus (off by
    // default when VORLA_NO_SYSTEM_POLL is set). Both act on Desktop; a test
    // points Desktop at a private bus with LinuxDesktop::setBusForTesting.
    void setSystemDarkForTesting(bool dark);
    void setPortalEnabled(bool enabled);

signals:
    void lookChanged(Look look);
    void appearanceChanged(Appearance appearance);
    // The drawn appearance flipped (an explicit choice or the desktop's, under "auto").
    void darkChanged(bool dark);

private:
    LookStore();
    void applyNow(Appearance a);
    void setDrawnDark(bool dark, bool force);
    void onDesktopScheme();

    Look m_look = Look::gradient;
    Appearance m_appearance = Appearance::automatic;
    Appearance m_applied = Appearance::automatic;
};

namespace AppIconLook {
// Schedules the application's window icon for a look on the event loop and
// returns at once.
void apply(Look look);
// The icon drawn for a look (both are drawn in code, at several sizes).
QIcon icon(Look look);
// One rendering of the icon at a pixel size, for tests and the tray.
QImage render(Look look, int px);
}  // namespace AppIconLook
