#pragma once
// The main window: the sidebar of pages and, beside it, the selected page
// under its header, over the page-tinted background.
//
// It decides which page shows (the user's choice, a Router request, the
// "startPage" setting read when the window is made and again 0.4 s after the
// content comes on screen) and registers that page's sampling needs under
// "window". The content exists only while the window can be seen
// (Store::windowVisible): hiding or minimising it destroys every page view
// and with them their timers; showing it builds the selected page anew. A
// change of language or look rebuilds the content; the selection survives.
//
// Visible means exposed by the window system and not minimised. X11 and
// Wayland do not report a window that other windows cover entirely, so a
// covered window counts as visible and keeps sampling.
//
// The window comes back where it was left, moved and shrunk to fit the work
// areas of the screens there are then ("window.frame"); the first time it is
// its default size, no larger than the primary screen's work area.
//
// Main thread only.

#include "metrics/Page.h"
#include "platform/Timers.h"

#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

class Aurora;
class PageHeader;
class PageView;
class QScrollArea;
class QSplitter;
class Defaults;
class Sidebar;
class Store;
class QVariantAnimation;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // `settings` hold the start page, the window's place and what the Settings
    // page changes; `timers` run the start-page delay (tests pass a clock of
    // their own).
    MainWindow(Store& store, Defaults& settings, QWidget* parent = nullptr,
               TimerSource& timers = TimerSource::system());
    ~MainWindow() override;

    // The visibility rule: shown, exposed and not minimised.
    static bool countsAsVisible(bool shown, bool exposed, Qt::WindowStates states);

    // A page's one-line summary in English, from the store's current values.
    static QString subtitle(Page page, Store& store);
    // The same in the interface language, with names from the machine (host,
    // chip, interface, disk) left as they are.
    static QString shownSubtitle(Page page, Store& store);

    // The page "startPage" names, when it names one exactly.
    static std::optional<Page> startPageSetting(const Defaults& settings);

    // The selected page.
    Page page() const { return m_page; }
    void selectPage(Page page);

    // Restores a minimised window, shows, raises and activates it.
    void bringForward();
    // While hidden: gives up the native window and its image in shared
    // memory. Showing the window makes them anew, at the same place.
    void releaseNativeWindow();

    // The content and its parts; null while the window is not visible.
    QWidget* content() const { return m_content; }
    Sidebar* sidebar() const { return m_sidebar; }
    PageHeader* header() const { return m_header; }
    QWidget* pageBody() const { return m_body; }
    PageView* pageView() const;
    // The start page is read again startPageDelayMs after the content came on screen.
    bool startPagePending() const { return m_startPagePending; }
    // What the start-page delay does when it ends (tests call it directly).
    void lateStartPage();
    // Runs the visibility update now instead of on the next turn of the loop.
    void updateVisibility();
    bool transitionRunning() const;

    static constexpr int startPageDelayMs = 400;
    static constexpr QSize preferredSize{1020, 720};
    static constexpr QSize smallestSize{900, 620};
    // Before the window manager has framed the window once, room is kept for
    // a frame of about this size: a title bar and thin borders.
    static constexpr QMargins decorationGuess{4, 32, 4, 4};
    // Moves and resizes are written to the settings once they settle.
    static constexpr int rememberDelayMs = 500;
    // Puts the window where the settings remember it (or its default size)
    // on the screens there are now. The window calls it when it is made and
    // each time it is shown again.
    void restorePlace();
    // Writes the window's place to the settings (a normal window only).
    void rememberPlace();
    // The screens' work areas, primary first. Tests may stand in other screens.
    static QList<QRect> workAreas();
    static void setWorkAreasForTesting(std::optional<QList<QRect>> areas);
    static constexpr int columnMaxWidth = 1000;
    static constexpr int columnPadding = 22;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleVisibilityUpdate();
    void registerNeeds();
    void syncContent();
    void buildContent();
    void dropContent();
    void rebuildContent();
    void showDetail(bool animate);
    void startTransition();
    void endTransition();
    void refreshPage();
    void updateBadge();
    void updateSettingsNotice();

    Store& m_store;
    Defaults& m_settings;
    Page m_page = Page::dashboard;
    TimerSource& m_timers;
    bool m_startPagePending = false;
    quint64 m_startPageGeneration = 0;  // a delay started before a stop or a restart does nothing
    QTimer m_visibilityTimer;
    QTimer m_rememberTimer;
    bool m_rebuildQueued = false;
    QPointer<QWindow> m_watchedWindow;

    QWidget* m_content = nullptr;
    QSplitter* m_split = nullptr;
    Sidebar* m_sidebar = nullptr;
    Aurora* m_aurora = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    PageHeader* m_header = nullptr;
    QWidget* m_body = nullptr;
    QVariantAnimation* m_transition = nullptr;
    QPointer<QWidget> m_overlay;
};
