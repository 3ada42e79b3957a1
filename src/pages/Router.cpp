#include "pages/Router.h"

Router& Router::shared() {
    static Router* instance = new Router();
    return *instance;
}

void Router::setPage(std::optional<Page> page) {
    if (m_page == page) return;
    m_page = page;
    emit pageChanged();
}

std::optional<Page> Router::take() {
    const std::optional<Page> pending = m_page;
    setPage(std::nullopt);
    return pending;
}

void showMainWindow(std::optional<Page> page) {
    Router& router = Router::shared();
    if (page) router.setPage(page);
    emit router.showRequested();
}
