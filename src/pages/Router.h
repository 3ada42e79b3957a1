#pragma once
// The channel from the tray side (popovers, the reopen request) to the main
// window. `page` is a one-shot request: showMainWindow sets it, the main view
// selects that page and clears it. A request made while the window's content
// is not built waits until the content is next shown.
//
// Main thread only.

#include "metrics/Page.h"

#include <QObject>
#include <optional>

class Router : public QObject {
    Q_OBJECT
public:
    static Router& shared();

    std::optional<Page> page() const { return m_page; }
    void setPage(std::optional<Page> page);
    // Takes the pending request and leaves none behind.
    std::optional<Page> take();

signals:
    void pageChanged();
    // Someone asked for the main window: the window restores, raises and
    // activates itself. Without a window nothing more happens.
    void showRequested();

private:
    Router() = default;
    std::optional<Page> m_page;
};

// Asks for the main window, optionally at a page, and brings it to the front.
// Without a page the window keeps (or restores) its own selection.
void showMainWindow(std::optional<Page> page = std::nullopt);
