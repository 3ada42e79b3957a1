#pragma once
// The desktop's services that the interface and the tray depend on, behind one
// small interface: the desktop's colour scheme (xdg-desktop-portal), whether
// the panel that hosts the tray is dark, the D-Bus tray, the taskbar entry, and
// the session bus they are reached over. Desktop::shared() is the
// implementation for this platform (LinuxDesktop); callers use the interface.
//
// Main thread only. Nothing here blocks on the desktop except where a caller
// needs an answer at once and says so (StatusNotifierTray::availableNow);
// every other question is asked asynchronously and answered by a signal.

#include "platform/SystemPoll.h"

#include <QCoroFwd>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class QWidget;
class StatusNotifierTray;

class Desktop : public QObject {
    Q_OBJECT
public:
    // The implementation for this platform, created on first use.
    static Desktop& shared();
    ~Desktop() override = default;

    // ---- The desktop's colour scheme (org.freedesktop.appearance color-scheme)
    // 0 no preference, 1 prefers dark, 2 prefers light. 0 until the desktop has answered.
    virtual uint colorScheme() const = 0;
    bool prefersDark() const { return schemePrefersDark(colorScheme()); }
    // Starts following the desktop's changes (once) and asks for the scheme
    // now; the answer arrives as colorSchemeChanged when it differs. A desktop
    // that gives no answer counts as no preference.
    virtual void followColorScheme() = 0;

    // ---- The panel that hosts the tray
    // Whether the panel is dark, so tray images take light ink. What the
    // panel itself shows wins (setPanelSeen: the XEmbed tray's colours or the
    // pixels round an icon); else GNOME Shell's top bar always is dark; else
    // the desktop's colour scheme when it prefers one; else the toolkit theme
    // a D-Bus tray host follows (TrayPanel::toolkitThemeDark); else light.
    // Never the application's own appearance choice.
    virtual bool panelIsDark() const = 0;
    // What the panel was seen to be; nullopt: not seen (no XEmbed tray).
    virtual void setPanelSeen(std::optional<bool> dark) = 0;
    // The D-Bus tray (StatusNotifierWatcher) on the session bus.
    virtual StatusNotifierTray& statusNotifierTray() = 0;

    // ---- The main window's taskbar entry
    // Leaves `window` out of (or back into) the taskbar through
    // _NET_WM_STATE_SKIP_TASKBAR. Does nothing off X11.
    virtual void setSkipTaskbar(QWidget* window, bool skip) = 0;
    // A tray of either kind (a StatusNotifierItem host, or an XEmbed tray)
    // can show Vorla's items: only then may the window leave the taskbar or
    // closing it leave Vorla running.
    bool trayAvailable();

    // ---- The session bus these services are reached over
    virtual QDBusConnection sessionBus() const = 0;
    // A connection of its own to the same bus, under `name` (for objects that
    // must own a bus name of their own). Close it with QDBusConnection::disconnectFromBus(name).
    virtual QDBusConnection openSessionConnection(const QString& name) const = 0;

    // ---- Pure rules, shared by every implementation and by tests
    static bool schemePrefersDark(uint scheme) { return scheme == 1; }
    // The scheme number out of a portal reply argument (ReadOne's variant, or
    // Read's variant in a variant); nullopt when it holds no unsigned number.
    static std::optional<uint> schemeFromReply(const QVariant& reply);
    // `currentDesktop` is XDG_CURRENT_DESKTOP (a colon-separated list).
    static bool isGnomeShell(const QString& currentDesktop, bool gnomeShellOnBus);
    static bool panelIsDark(const QString& currentDesktop, bool gnomeShellOnBus, uint scheme,
                            std::optional<bool> seen = std::nullopt, std::optional<bool> toolkit = std::nullopt);

signals:
    void colorSchemeChanged(uint scheme);
    // panelIsDark() changed (the scheme changed, or GNOME Shell came or went).
    void panelDarkChanged(bool dark);

protected:
    Desktop() = default;
};

// Linux: the settings portal, GNOME Shell's name on the session bus, EWMH
// window state through Xlib.
class LinuxDesktop final : public Desktop {
    Q_OBJECT
public:
    static LinuxDesktop& instance();
    ~LinuxDesktop() override;

    uint colorScheme() const override { return m_scheme; }
    void followColorScheme() override;
    bool panelIsDark() const override;
    void setPanelSeen(std::optional<bool> dark) override;
    StatusNotifierTray& statusNotifierTray() override;
    void setSkipTaskbar(QWidget* window, bool skip) override;
    QDBusConnection sessionBus() const override;
    QDBusConnection openSessionConnection(const QString& name) const override;

    // Whether the portal is asked at all (off by default when VORLA_NO_SYSTEM_POLL is set).
    void setPortalEnabled(bool enabled);

    // Tests: reach the desktop over the bus at `address` instead of the session
    // bus (nullopt: the session bus again). While a test bus is set, the
    // session-bus questions (GNOME Shell, the D-Bus tray) are asked there even
    // when VORLA_NO_SYSTEM_POLL is set.
    void setBusForTesting(const std::optional<QString>& address);
    // Tests: the scheme as if the portal had answered it.
    void setColorSchemeForTesting(uint scheme) { setScheme(scheme); }
    // Tests: XDG_CURRENT_DESKTOP as if the session had set it (nullopt: the real one).
    void setCurrentDesktopForTesting(const std::optional<QString>& value);
    // Tests: the toolkit theme's files under this folder (nullopt: $XDG_CONFIG_HOME), read again.
    void setToolkitConfigForTesting(const std::optional<QString>& folder);

private:
    LinuxDesktop();
    bool busQueriesAllowed() const;
    void setScheme(uint scheme);
    void updatePanel();
    bool gnomeShellOnBus() const;
    QString currentDesktop() const;
    void stopWatching();
    QCoro::Task<void> askColorScheme();
    Q_SLOT void onPortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

    uint m_scheme = 0;
    bool m_following = false;
    bool m_portalEnabled = !systemPollOff();
    std::optional<QString> m_testAddress;
    std::optional<QString> m_currentDesktop;
    // GNOME Shell's name on the bus, looked up when first needed and then watched.
    mutable bool m_shellOnBus = false;
    mutable QObject* m_shellWatch = nullptr;
    bool m_panelDark = false;
    std::optional<bool> m_panelSeen;
    // The toolkit theme, read when first needed.
    mutable std::optional<std::optional<bool>> m_toolkitDark;
    std::optional<QString> m_toolkitConfig;
    StatusNotifierTray* m_tray = nullptr;
    int m_askSerial = 0;
};
