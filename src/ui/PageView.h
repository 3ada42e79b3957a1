#pragma once
// The body of one main-window page. The window builds a page's view when the
// page is shown (and the window is visible), places it under the page header
// in one scrolling container, calls `refresh()` after every store change, and
// destroys it when another page is shown or the window hides, which stops
// its timers and animations.
//
// A view builds its widgets once; `refresh()` only brings their values in
// line with the store. Keyed lists (cores, sensors, fans, devices) are rebuilt
// only when their keys change.

#include "metrics/Page.h"

#include <QWidget>

class Store;

class PageView : public QWidget {
    Q_OBJECT
public:
    PageView(Store& store, QWidget* parent = nullptr) : QWidget(parent), m_store(store) {}
    virtual void refresh() = 0;

signals:
    // The view asks for another page (the Dashboard's tiles).
    void openPage(Page page);

protected:
    Store& m_store;
};
