#include "ui/PageHost.h"

namespace {
int slot(Page page) {
    switch (page) {
    case Page::developer: return 0;
    case Page::power: return 1;
    case Page::remote: return 2;
    default: return -1;
    }
}
}  // namespace

PageHost& PageHost::shared() {
    static PageHost* instance = new PageHost();
    return *instance;
}

bool PageHost::isHostable(Page page) { return slot(page) >= 0; }

bool PageHost::registerPage(Page page, HostedPage hosted) {
    const int i = slot(page);
    if (i < 0) return false;
    m_pages[i] = std::move(hosted);
    emit registrationChanged();
    return true;
}

const PageHost::HostedPage* PageHost::hostedPage(Page page) const {
    const int i = slot(page);
    if (i < 0 || !m_pages[i]) return nullptr;
    return &*m_pages[i];
}

void PageHost::setUpdateBadge(Conditional badge) {
    m_badge = std::move(badge);
    emit registrationChanged();
}

bool PageHost::updateBadgeShown() const { return m_badge.condition && m_badge.condition(); }

void PageHost::setUpdateCard(std::function<QWidget*(QWidget*)> factory, Conditional shown) {
    m_cardFactory = std::move(factory);
    m_cardShown = std::move(shown);
    emit registrationChanged();
}

bool PageHost::updateCardShown() const {
    if (!m_cardFactory) return false;
    return !m_cardShown.condition || m_cardShown.condition();
}

QWidget* PageHost::makeUpdateCard(QWidget* parent) const { return m_cardFactory ? m_cardFactory(parent) : nullptr; }

void PageHost::clear() {
    for (auto& p : m_pages) p.reset();
    m_badge = {};
    m_cardFactory = {};
    m_cardShown = {};
    emit registrationChanged();
}
