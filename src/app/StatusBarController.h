#pragma once
// The tray side of the application: the overview item, one optional item per
// page that can have one, and the one popover they all share. Items follow
// their settings ("mod.overview", "mod.<title in lower case>") on every
// settings change; tooltips and images follow the store (at most every 700 ms)
// and the power manager (at most every 1 s). The controller registers what the
// shown items need under "panel" and what the open popover needs under
// "popup".
//
// Each item is a StatusItem: the item's state (tooltip, image, autosave name,
// Id and title) plus what shows it. Where a host of the D-Bus tray is on the
// session bus (GNOME's AppIndicator support, KDE Plasma, most panels), each
// item publishes a StatusNotifierItem of its own, with its own Id and title so
// the host can tell the items apart and keep their order, and with the click
// position the host passes; otherwise a QSystemTrayIcon shows it in an XEmbed
// tray. A controller made without a tray keeps the same state and logic, so it
// can be driven and inspected where no tray exists.

#include "metrics/Page.h"
#include "metrics/Types.h"
#include "platform/Timers.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <array>
#include <functional>
#include <optional>

class Defaults;
class Popover;
class QSystemTrayIcon;
class StatusNotifierItem;
class Store;

// At most one delivery per interval, keeping the latest poke of each interval:
// a poke after a quiet interval is delivered at once (on the next turn of the
// event loop), pokes during the interval are folded into one delivery at its end.
class Throttle : public QObject {
    Q_OBJECT
public:
    Throttle(int intervalMs, std::function<void()> deliver, QObject* parent = nullptr,
             TimerSource& timers = TimerSource::system());
    void poke();
    int intervalMs() const { return m_intervalMs; }

private:
    void fire();
    std::function<void()> m_deliver;
    TimerSource& m_timers;
    int m_intervalMs;
    bool m_windowOpen = false;
    bool m_pending = false;
};

class StatusItem : public QObject {
    Q_OBJECT
public:
    // What shows the item: nothing (state only, or while it is still unknown
    // which tray is there), a QSystemTrayIcon in an XEmbed tray, or a
    // StatusNotifierItem of its own on the D-Bus tray.
    enum class Presenter { none, xembed, dbus };

    // How long an item waits for the D-Bus tray to answer before it settles for XEmbed.
    static constexpr int trayAnswerWaitMs = 1500;

    // `name` is the part after "Vorla." of the autosave name ("overview",
    // "mod.cpu"). `useTray` false keeps the item as state only; true shows it
    // in whichever tray the desktop has, and moves it to the D-Bus tray when a
    // host appears there later.
    StatusItem(const QString& name, bool useTray, QObject* parent = nullptr);
    ~StatusItem() override;

    // True when the desktop can show tray items now: a host on the D-Bus tray
    // or an XEmbed tray. May wait briefly for the D-Bus tray's first answer.
    static bool trayAvailable();
    // Where a host's click was on the screen: `at` as the host gave it, or the
    // `pointer` when it lies within the icon's own size, as coordinates
    // relative to the icon do. A null `at` (the host does not say) stays null.
    static QPoint screenPoint(QPoint at, QPoint pointer);

    QString autosaveName() const { return m_autosave; }
    // The Id on the D-Bus tray: "vorla-overview", "vorla-cpu"; the same in every run.
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString toolTip() const { return m_tip; }
    void setToolTip(const QString& tip);
    QIcon image() const { return m_image; }
    void setImage(const QIcon& image);
    // Draws the image again (its ink follows the panel).
    void reink() { setImage(m_image); }
    // The width the image would be drawn at in an 18-point-high slot; 0 without one.
    int imageWidth() const;
    // Where the tray shows the item, in global coordinates; empty when the tray does not say.
    QRect geometry() const;

    Presenter presenter() const;
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    StatusNotifierItem* notifierItem() const { return m_sni; }

signals:
    // The user clicked the item. `at` is where the host says the click was, in
    // global coordinates; a null point when it does not say.
    void clicked(QPoint at);

private:
    void present(Presenter presenter);
    void presentForTray();
    void showImage();

    QString m_autosave;
    QString m_id;
    QString m_title;
    QString m_tip;
    QIcon m_image;
    bool m_useTray = false;
    QSystemTrayIcon* m_tray = nullptr;
    StatusNotifierItem* m_sni = nullptr;
};

class StatusBarController : public QObject {
    Q_OBJECT
public:
    // The pages that can have an item, in the order their items are created.
    static constexpr std::array<Page, 10> order = {Page::cpu,       Page::gpu,      Page::ram,     Page::disk,
                                                   Page::sensors,   Page::network,  Page::battery, Page::power,
                                                   Page::developer, Page::bluetooth};
    static constexpr Need overviewNeed = ::overviewNeed;
    static constexpr int storeThrottleMs = 700;
    static constexpr int powerThrottleMs = 1000;
    static constexpr int debugPopupDelayMs = 3000;

    // `settings` says which items are shown ("mod.*"); `useTray` false keeps
    // every item as state only (no QSystemTrayIcon). `timers` runs the debug
    // popup's delay and the refresh throttles.
    StatusBarController(Store& store, Defaults& settings, bool useTray = true, QObject* parent = nullptr,
                        TimerSource& timers = TimerSource::system());
    ~StatusBarController() override;

    void sync();
    void refresh();
    // Looks at the XEmbed tray the items sit in (its colours, else the pixels
    // round an icon) and tells the desktop whether the panel is dark; no
    // XEmbed item: nothing seen. Until the panel has been seen, on every
    // refresh; then at most every panelLookMs, and on the next refresh after
    // the desktop's colour scheme changed. A look goes through the
    // application's own X connection.
    void seePanel();
    static constexpr int panelLookMs = 30000;
    // The looks at the panel so far (tests).
    int panelLooks() const { return m_panelLooks; }
    // The action of every item: opens, switches or closes the popover. `at` is
    // where the host says the click was (a null point: it does not say); the
    // popover is anchored there, else at the item's icon, else at the pointer.
    void clicked(StatusItem* item, QPoint at = QPoint());
    void popoverDidClose();
    // `item`'s next click within the same-click window is the late press.
    void ignoreSameClick(StatusItem* item);

    bool enabled(Page page) const;
    bool overviewEnabled() const;
    static QString settingsKey(Page page);  // "mod.cpu"
    static QString itemTitle(Page page);    // "Vorla CPU"; the overview item is "Vorla Overview"
    static Need panelBit(Page page);        // the bit a shown item adds to "panel"

    QString tip(Page page) const;
    QString symbol(Page page) const;  // the system symbol of the item's image
    static bool keptAwake();
    QString imageKey(Page page) const;  // "true"/"false" for battery and power, else "static"
    QIcon image(Page page) const;

    // ---- inspection
    StatusItem* overviewItem() const { return m_overview; }
    StatusItem* item(Page page) const { return m_items.value(page); }
    QList<Page> shownPages() const { return m_items.keys(); }
    std::optional<Page> current() const { return m_current; }
    Popover& popover() { return *m_popover; }
    bool popoverShown() const;
    int refreshCount() const { return m_refreshCount; }
    int imageBuilds() const { return m_imageBuilds; }

signals:
    // A new content was put in the popover (tests wait on it).
    void popoverOpened();

private:
    StatusItem* makeItem(const QString& name, const QString& title);
    StatusItem* itemAt(const QPoint& global) const;
    void debugOpen(const QString& which);
    QWidget* buildOverview();
    QWidget* buildPagePopup(Page page);

    Store& m_store;
    Defaults& m_settings;
    bool m_useTray;
    QMap<Page, StatusItem*> m_items;
    QPointer<StatusItem> m_overview;
    Popover* m_popover;
    std::optional<Page> m_current;
    QMap<Page, QString> m_lastKeys;
    Throttle* m_storeThrottle;
    Throttle* m_powerThrottle;
    // A click of this item right after the popover closed is the press that
    // closed it, reaching the item late: it must not reopen the popover.
    // Cleared by a timer rather than judged by the wall clock, so tests move
    // the window on a clock of their own.
    QPointer<StatusItem> m_ignoreFor;
    quint64 m_ignoreGeneration = 0;
    TimerSource& m_timers;
    QPointer<StatusItem> m_shownFor;
    int m_refreshCount = 0;
    int m_imageBuilds = 0;
    QElapsedTimer m_panelLook;
    bool m_panelKnown = false;
    int m_panelLooks = 0;
};
