#include "pages/MainWindow.h"

#include "metrics/Format.h"
#include "metrics/Perf.h"
#include "metrics/Store.h"
#include "ui/PageHost.h"
#include "pages/MonitoringPages.h"
#include "pages/Router.h"
#include "pages/SettingsPage.h"
#include "pages/Sidebar.h"
#include "pages/WindowFrame.h"
#include "platform/Defaults.h"
#include "platform/RootVolume.h"
#include "ui/Aurora.h"
#include "ui/FontCheck.h"
#include "ui/Fonts.h"
#include "ui/Lang.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/PageColors.h"
#include "ui/PageHeader.h"
#include "ui/Theme.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>
#include <algorithm>

namespace {

const QString kConsumer = QStringLiteral("window");
const QString kDot = QStringLiteral(" · ");

QString subtitleText(Page page, Store& s, bool shown) {
    auto tr = [shown](const QString& english) { return shown ? L(english) : english; };
    switch (page) {
    case Page::dashboard: return s.hostName() + kDot + s.chip();
    case Page::cpu: return s.chip() + kDot + tr(fmtCount(s.coreCount(), u"core", u"cores"));
    case Page::gpu:
        if (!s.gpu().found) return tr(QStringLiteral("No graphics card found"));
        if (s.gpu().cores.value_or(0) >= 1) return s.chip() + kDot + tr(fmtCount(*s.gpu().cores, u"core", u"cores"));
        return s.chip();
    case Page::ram: return tr(fmtBytes(s.mem().total) + QStringLiteral(" memory"));
    case Page::disk: return RootVolume::root().displayName() + kDot + tr(fmtBytes(s.diskTotal()));
    case Page::sensors:
        return tr(fmtCount(s.temps().size(), u"sensor", u"sensors") + kDot +
                  fmtCount(s.fans().size(), u"fan", u"fans"));
    case Page::network:
        if (s.net().iface.isEmpty()) return tr(QStringLiteral("Not connected"));
        return s.net().iface + kDot + s.net().localIP;
    case Page::battery:
        if (!s.battery()) return tr(QStringLiteral("No battery"));
        if (s.battery()->charging) return tr(QStringLiteral("Charging"));
        if (s.battery()->onAC) return tr(QStringLiteral("On AC power"));
        return tr(QStringLiteral("On battery"));
    case Page::bluetooth: {
        const auto connected =
            std::count_if(s.bt().cbegin(), s.bt().cend(), [](const BTDevice& d) { return d.connected; });
        return tr(QStringLiteral("%1 connected").arg(connected));
    }
    case Page::settings: return tr(QStringLiteral("Preferences"));
    case Page::power:
    case Page::developer:
    case Page::remote: break;
    }
    if (const PageHost::HostedPage* hosted = PageHost::shared().hostedPage(page); hosted && hosted->subtitle)
        return tr(hosted->subtitle(s));
    switch (page) {
    case Page::power: return tr(QStringLiteral("Sleeping normally"));
    case Page::developer: return tr(QStringLiteral("Developer mode · pause, hibernate or power down heavy apps"));
    case Page::remote: return tr(QStringLiteral("Disabled"));
    default: return {};
    }
}

// The page's body: the monitoring pages from their factory, the hosted pages
// from whoever registered them, Settings from here. Null: the header alone.
QWidget* makeBody(Page page, Store& store, Defaults& settings) {
    if (page == Page::settings) return new SettingsPage(store, settings);
    if (PageHost::isHostable(page)) {
        const PageHost::HostedPage* hosted = PageHost::shared().hostedPage(page);
        return hosted && hosted->view ? hosted->view(store, nullptr) : nullptr;
    }
    return createMonitoringPage(page, store, nullptr);
}

// A picture of the new page that fades in and settles 10 points upwards
// while the page itself waits hidden: one blit per frame, however heavy the
// page is to paint.
class TransitionOverlay : public QWidget {
public:
    TransitionOverlay(const QPixmap& shot, QWidget* parent) : QWidget(parent), m_shot(shot) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setProgress(double t) {
        m_t = t;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(std::clamp(m_t, 0.0, 1.0));
        p.drawPixmap(QPointF(0, 10 * (1 - m_t)), m_shot);
    }

private:
    QPixmap m_shot;
    double m_t = 0;
};

}  // namespace

// ---- construction -----------------------------------------------------------------

MainWindow::MainWindow(Store& store, Defaults& settings, QWidget* parent, TimerSource& timers)
    : QWidget(parent),
      m_store(store),
      m_settings(settings),
      m_page(startPageSetting(settings).value_or(Page::dashboard)),
      m_timers(timers) {
    setWindowTitle(QStringLiteral("Vorla"));
    setObjectName(QStringLiteral("main"));
    m_rememberTimer.setSingleShot(true);
    m_rememberTimer.setInterval(rememberDelayMs);
    connect(&m_rememberTimer, &QTimer::timeout, this, &MainWindow::rememberPlace);
    restorePlace();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Several window events arrive together (show, expose, state): settle once.
    m_visibilityTimer.setSingleShot(true);
    m_visibilityTimer.setInterval(0);
    connect(&m_visibilityTimer, &QTimer::timeout, this, &MainWindow::updateVisibility);

    Router& router = Router::shared();
    connect(&router, &Router::pageChanged, this, [this] {
        if (!m_content) return;  // taken when the content is next shown
        if (const auto requested = Router::shared().take()) selectPage(*requested);
    });
    connect(&router, &Router::showRequested, this, &MainWindow::bringForward);
    connect(&Lang::shared(), &Lang::codeChanged, this, &MainWindow::rebuildContent);
    connect(&LookStore::shared(), &LookStore::lookChanged, this, &MainWindow::rebuildContent);
    connect(&LookStore::shared(), &LookStore::darkChanged, this, [this] { update(); });
    connect(&PageHost::shared(), &PageHost::registrationChanged, this, &MainWindow::rebuildContent);
    connect(&m_store, &Store::changed, this, &MainWindow::refreshPage);
    connect(&m_store, &Store::windowVisibleChanged, this, &MainWindow::syncContent);
}

MainWindow::~MainWindow() {
    disconnect(&m_store, nullptr, this, nullptr);
    delete m_content;
    m_content = nullptr;
    // A window that is gone asks for nothing.
    if (m_store.windowVisible()) m_store.setWindowVisible(false);
}

// ---- rules ------------------------------------------------------------------------

bool MainWindow::countsAsVisible(bool shown, bool exposed, Qt::WindowStates states) {
    return shown && exposed && !(states & Qt::WindowMinimized);
}

QString MainWindow::subtitle(Page page, Store& store) { return subtitleText(page, store, false); }

QString MainWindow::shownSubtitle(Page page, Store& store) { return subtitleText(page, store, true); }

std::optional<Page> MainWindow::startPageSetting(const Defaults& settings) {
    return pageFromTitle(settings.text(Settings::Key::StartPage));
}

// ---- visibility -------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (QWindow* w = windowHandle(); w && w != m_watchedWindow) {
        w->installEventFilter(this);
        m_watchedWindow = w;
    }
    scheduleVisibilityUpdate();
}

void MainWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!e->spontaneous()) rememberPlace();  // closed or hidden: minimising is the window system's
    scheduleVisibilityUpdate();
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (isVisible()) m_rememberTimer.start();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (isVisible()) m_rememberTimer.start();
}

void MainWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) scheduleVisibilityUpdate();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Expose) scheduleVisibilityUpdate();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::scheduleVisibilityUpdate() { m_visibilityTimer.start(); }

void MainWindow::updateVisibility() {
    m_visibilityTimer.stop();
    const QWindow* w = windowHandle();
    const bool visible = countsAsVisible(isVisible(), w && w->isExposed(), windowState());
    if (visible != m_store.windowVisible()) {
        // The page first, so the visible flag registers the right needs.
        if (visible) m_store.setWindowPage(m_page);
        m_store.setWindowVisible(visible);
    }
    syncContent();
}

void MainWindow::registerNeeds() {
    m_store.setNeeds(m_store.windowVisible() ? pageNeed(m_store.windowPage()) : Need(), kConsumer);
}

void MainWindow::bringForward() {
    // Clearing only the minimised bit brings a maximised window back maximised.
    if (windowState() & Qt::WindowMinimized) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // A closed window would be placed anew by the window manager.
    if (!isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) restorePlace();
    show();
    raise();
    activateWindow();
}

void MainWindow::releaseNativeWindow() {
    if (isVisible() || !windowHandle()) return;
    // A new native window is placed by the window manager unless it is told where.
    const QPoint at = pos();
    destroy();
    move(at);
}

// ---- place ------------------------------------------------------------------------

namespace {
std::optional<QList<QRect>> g_testAreas;
}  // namespace

QList<QRect> MainWindow::workAreas() {
    if (g_testAreas) return *g_testAreas;
    QList<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) areas << primary->availableGeometry();
    for (const QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) areas << s->availableGeometry();
    return areas;
}

void MainWindow::setWorkAreasForTesting(std::optional<QList<QRect>> areas) { g_testAreas = std::move(areas); }

void MainWindow::restorePlace() {
    const QList<QRect> areas = workAreas();
    // The window manager's frame once it has drawn one; a title bar's worth before.
    QMargins decoration = decorationGuess;
    if (const QWindow* w = windowHandle(); w && !w->frameMargins().isNull()) decoration = w->frameMargins();
    const QRect primary = areas.isEmpty() ? QRect(QPoint(0, 0), preferredSize) : areas.first();
    const QSize smallest =
        smallestSize.boundedTo(WindowFrame::defaultSize(smallestSize, QSize(1, 1), primary, decoration));
    setMinimumSize(smallest);
    m_rememberTimer.stop();
    if (const auto saved = WindowFrame::fromJson(m_settings.get(Settings::Key::WindowFrame))) {
        const WindowFrame::Place place = WindowFrame::fit(*saved, areas, smallest, decoration);
        resize(place.size);
        move(place.pos);
    } else {
        resize(WindowFrame::defaultSize(preferredSize, smallest, primary, decoration));
    }
    m_rememberTimer.stop();  // putting it there is no move of the user's
}

void MainWindow::rememberPlace() {
    m_rememberTimer.stop();
    // A maximised or full-screen window keeps the place it had before.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
    const QJsonValue place = WindowFrame::toJson({pos(), size()});
    if (m_settings.get(Settings::Key::WindowFrame) != place) m_settings.set(Settings::Key::WindowFrame, place);
}

// ---- content ----------------------------------------------------------------------

void MainWindow::syncContent() {
    if (m_store.windowVisible() && !m_content)
        buildContent();
    else if (!m_store.windowVisible() && m_content)
        dropContent();
}

void MainWindow::buildContent() {
    m_content = new QWidget(this);
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_split = new QSplitter(Qt::Horizontal, m_content);
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    row->addWidget(m_split);

    m_sidebar = new Sidebar;
    m_sidebar->setSelected(m_page);
    connect(m_sidebar, &Sidebar::pageChosen, this, &MainWindow::selectPage);
    m_split->addWidget(m_sidebar);

    m_aurora = new Aurora(pageTint(m_page));
    auto* detail = new QVBoxLayout(m_aurora);
    detail->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from control to control; the page scrolls to the one it reaches.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    detail->addWidget(m_scroll);
    m_split->addWidget(m_aurora);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({Sidebar::idealWidth, std::max(1, width() - Sidebar::idealWidth)});

    const PageHost& host = PageHost::shared();
    if (host.updateBadge().changed) host.updateBadge().changed(m_content, [this] { updateBadge(); });
    updateBadge();
    connect(&m_settings, &Defaults::fileStateChanged, m_content, [this] { updateSettingsNotice(); });
    updateSettingsNotice();

    layout()->addWidget(m_content);
    m_content->show();

    // A request made while the content was away is taken now.
    if (const auto requested = Router::shared().take()) {
        m_page = *requested;
        m_sidebar->setSelected(m_page);
    }
    showDetail(false);
    m_store.setWindowPage(m_page);
    registerNeeds();
    m_startPagePending = true;
    const quint64 generation = ++m_startPageGeneration;
    m_timers.singleShot(startPageDelayMs, this, [this, generation] {
        if (generation == m_startPageGeneration && m_startPagePending) lateStartPage();
    });
}

void MainWindow::dropContent() {
    m_startPagePending = false;
    endTransition();
    delete m_content;
    m_content = nullptr;
    m_split = nullptr;
    m_sidebar = nullptr;
    m_aurora = nullptr;
    m_scroll = nullptr;
    m_column = nullptr;
    m_header = nullptr;
    m_body = nullptr;
}

// A language or look change can come from a control inside the content: let
// its click finish before the content goes. The page is made again where the
// user was reading it, so the next click lands on the card it was meant for.
void MainWindow::rebuildContent() {
    if (!m_content || m_rebuildQueued) return;
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        if (!m_content) return;
        const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
        dropContent();
        syncContent();
        if (m_scroll && scrolled > 0) {
            // Laying the new content out now gives the scroll bar its range.
            layout()->activate();
            m_scroll->verticalScrollBar()->setValue(scrolled);
        }
    });
}

void MainWindow::showDetail(bool animate) {
    endTransition();
    m_column = nullptr;
    m_header = nullptr;
    m_body = nullptr;
    m_aurora->setTint(pageTint(m_page));

    auto* stage = new QWidget;
    auto* stageRow = new QHBoxLayout(stage);
    stageRow->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget;
    m_column->setMaximumWidth(columnMaxWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    column->setSpacing(16);
    // A font Vorla draws with is missing: said above every page, with the package that brings it.
    if (const QStringList notices = FontCheck::notices(); !notices.isEmpty()) {
        QStringList shown;
        for (const QString& n : notices) shown << L(n);
        auto* line = new QLabel(shown.join(QLatin1Char('\n')));
        line->setObjectName(QStringLiteral("fontNotice"));
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setFont(uiFont(11, QFont::DemiBold));
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, Theme::warn());
        line->setPalette(palette);
        column->addWidget(line);
    }
    m_header = new PageHeader(m_page, m_settings, QString());
    m_header->setShownSubtitle(shownSubtitle(m_page, m_store));
    column->addWidget(m_header);
    m_body = makeBody(m_page, m_store, m_settings);
    if (m_body) {
        column->addWidget(m_body);
        if (auto* view = qobject_cast<PageView*>(m_body))
            connect(view, &PageView::openPage, this, &MainWindow::selectPage, Qt::QueuedConnection);
    }
    column->addStretch(1);
    // Centred and at most columnMaxWidth wide: the column's large stretch takes
    // the width first, the two spacers share what is left past its maximum.
    stageRow->addStretch(1);
    stageRow->addWidget(m_column, 1000);
    stageRow->addStretch(1);
    if (const PageHost::HostedPage* hosted = PageHost::shared().hostedPage(m_page); hosted && hosted->subtitleChanged)
        hosted->subtitleChanged(m_column, [this] {
            if (m_header) m_header->setShownSubtitle(shownSubtitle(m_page, m_store));
        });

    // The old page may be the one asking for this page: let its signal return first.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(stage);
    stage->setAutoFillBackground(false);  // setWidget turns it on; the Aurora must show through

    if (animate && !Perf::shared().lite()) startTransition();
}

void MainWindow::startTransition() {
    // Lay the new page out now, so the picture shows it as it will stand.
    if (QLayout* l = m_scroll->widget()->layout()) l->activate();
    if (m_column->layout()) m_column->layout()->activate();
    const qreal dpr = devicePixelRatioF();
    QPixmap shot(m_column->size() * dpr);
    shot.setDevicePixelRatio(dpr);
    shot.fill(Qt::transparent);
    m_column->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* overlay = new TransitionOverlay(shot, m_aurora);
    overlay->setGeometry(QRect(m_column->mapTo(m_aurora, QPoint(0, 0)), m_column->size()));
    overlay->show();
    overlay->raise();
    m_overlay = overlay;
    m_column->hide();

    m_transition = new QVariantAnimation(this);
    m_transition->setStartValue(0.0);
    m_transition->setEndValue(1.0);
    m_transition->setDuration(350);
    m_transition->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_transition, &QVariantAnimation::valueChanged, overlay,
            [overlay](const QVariant& v) { overlay->setProgress(v.toDouble()); });
    connect(m_transition, &QVariantAnimation::finished, this, [this] { endTransition(); });
    m_transition->start();
}

void MainWindow::endTransition() {
    if (m_transition) {
        m_transition->stop();
        m_transition->deleteLater();
        m_transition = nullptr;
    }
    delete m_overlay;
    if (m_column) m_column->show();
}

bool MainWindow::transitionRunning() const {
    return m_transition && m_transition->state() == QAbstractAnimation::Running;
}

PageView* MainWindow::pageView() const { return qobject_cast<PageView*>(m_body); }

void MainWindow::selectPage(Page page) {
    if (page == m_page) {
        if (m_sidebar) m_sidebar->setSelected(page);
        return;
    }
    m_page = page;
    if (!m_content) return;
    m_sidebar->setSelected(page);
    showDetail(true);
    m_store.setWindowPage(m_page);
    registerNeeds();
}

void MainWindow::lateStartPage() {
    m_startPagePending = false;
    if (!m_content) return;
    if (const auto start = startPageSetting(m_settings)) selectPage(*start);
}

void MainWindow::refreshPage() {
    if (!m_content) return;
    if (PageView* view = pageView()) view->refresh();
    if (m_header) m_header->setShownSubtitle(shownSubtitle(m_page, m_store));
}

void MainWindow::updateBadge() {
    if (m_sidebar) m_sidebar->setUpdateShown(PageHost::shared().updateBadgeShown());
}

// Settings that are not being saved are told on the Settings row, where the
// user sees it without opening the page that says why.
void MainWindow::updateSettingsNotice() {
    if (m_sidebar) m_sidebar->setSettingsNotice(SettingsPage::sidebarNotice(m_settings));
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::bg());
}
