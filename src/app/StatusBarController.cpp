#include "app/StatusBarController.h"
#include "app/Services.h"

#include "app/Overview.h"
#include "app/Popover.h"
#include "app/PopupFrame.h"
#include "pages/Router.h"
#include "app/StatusImages.h"
#include "metrics/Format.h"
#include "metrics/Store.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "platform/TrayPanel.h"
#include "platform/Log.h"
#include "platform/StartupTrace.h"
#include "platform/StatusNotifierItem.h"
#include "power/PowerManager.h"
#include "devmode/DevManager.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>

namespace {
// A press on the item of the open popover closes it as an outside click and
// then reaches the item; a click this soon after the close is that same press.
constexpr int sameClickMs = 300;
}  // namespace

// ---- Throttle

Throttle::Throttle(int intervalMs, std::function<void()> deliver, QObject* parent, TimerSource& timers)
    : QObject(parent), m_deliver(std::move(deliver)), m_timers(timers), m_intervalMs(intervalMs) {}

void Throttle::poke() {
    if (m_windowOpen) {
        m_pending = true;
        return;
    }
    fire();
}

void Throttle::fire() {
    m_windowOpen = true;
    m_timers.singleShot(m_intervalMs, this, [this] {
        m_windowOpen = false;
        if (!m_pending) return;
        m_pending = false;
        fire();
    });
    // A separate turn: the observer reads the values once the publisher is done.
    QMetaObject::invokeMethod(
        this, [this] { m_deliver(); }, Qt::QueuedConnection);
}

// ---- StatusItem

namespace {
// "overview" -> "vorla-overview", "mod.cpu" -> "vorla-cpu".
QString itemId(const QString& name) {
    QString tail = name;
    if (tail.startsWith(QLatin1String("mod."))) tail.remove(0, 4);
    return QStringLiteral("vorla-") + tail;
}
}  // namespace

StatusItem::StatusItem(const QString& name, bool useTray, QObject* parent)
    : QObject(parent), m_autosave(QStringLiteral("Vorla.") + name), m_id(itemId(name)), m_useTray(useTray) {
    setObjectName(m_autosave);
    if (!useTray) return;
    StatusNotifierTray& tray = Desktop::shared().statusNotifierTray();
    // A host that appears later (a panel that starts after Vorla) takes the
    // item over from the XEmbed tray. A host that goes keeps it: the item
    // registers again when a watcher comes back, as a restarted shell's does.
    connect(&tray, &StatusNotifierTray::stateChanged, this, [this] { presentForTray(); });
    presentForTray();
    if (presenter() == Presenter::none) {
        // The D-Bus tray has not answered yet; one that stays silent is not there.
        QTimer::singleShot(trayAnswerWaitMs, this, [this] {
            if (presenter() == Presenter::none) present(Presenter::xembed);
        });
    }
}

StatusItem::~StatusItem() {
    if (m_tray) m_tray->hide();
}

bool StatusItem::trayAvailable() { return Desktop::shared().trayAvailable(); }

QPoint StatusItem::screenPoint(QPoint at, QPoint pointer) {
    // Some hosts (waybar) give the click relative to the icon they drew. A
    // point inside the largest rendering the item hands out is taken as such:
    // the pointer is where the click was. A click truly in that corner of the
    // screen has the pointer there too.
    const QList<int> sizes = BarImage::traySizes();
    const int icon = *std::max_element(sizes.cbegin(), sizes.cend());
    if (!at.isNull() && QRect(0, 0, icon, icon).contains(at)) return pointer;
    return at;
}

void StatusItem::presentForTray() {
    switch (Desktop::shared().statusNotifierTray().state()) {
    case StatusNotifierTray::State::present: present(Presenter::dbus); break;
    case StatusNotifierTray::State::absent:
        if (presenter() == Presenter::none) present(Presenter::xembed);
        break;
    case StatusNotifierTray::State::unknown: break;
    }
}

StatusItem::Presenter StatusItem::presenter() const {
    if (m_sni) return Presenter::dbus;
    if (m_tray) return Presenter::xembed;
    return Presenter::none;
}

void StatusItem::present(Presenter presenter) {
    if (!m_useTray || presenter == this->presenter()) return;
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
    delete m_sni;
    m_sni = nullptr;

    if (presenter == Presenter::dbus) {
        static int connections = 0;
        const QString connection = QStringLiteral("vorla-sni-%1").arg(++connections);
        m_sni = new StatusNotifierItem(m_id, Desktop::shared().openSessionConnection(connection), this);
        m_sni->setTitle(m_title);
        m_sni->setToolTip(m_tip);
        // A left click, a middle click and a right click all open the item's popover.
        auto click = [this](QPoint at) { emit clicked(screenPoint(at, QCursor::pos())); };
        connect(m_sni, &StatusNotifierItem::activated, this, click);
        connect(m_sni, &StatusNotifierItem::secondaryActivated, this, click);
        connect(m_sni, &StatusNotifierItem::contextMenuRequested, this, click);
        qCDebug(lcApp) << m_id << "on the D-Bus tray as" << m_sni->serviceName();
    } else if (presenter == Presenter::xembed) {
        m_tray = new QSystemTrayIcon(this);
        StartupTrace::mark("tray icon made");
        m_tray->setToolTip(m_tip);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A double click is two presses already delivered as Trigger.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
                reason == QSystemTrayIcon::MiddleClick)
                emit clicked(QPoint());
        });
        qCDebug(lcApp) << m_id << "in the XEmbed tray";
    }
    showImage();
}

void StatusItem::setTitle(const QString& title) {
    m_title = title;
    if (m_sni) m_sni->setTitle(title);
}

void StatusItem::setToolTip(const QString& tip) {
    if (tip == m_tip) return;
    m_tip = tip;
    if (m_tray) m_tray->setToolTip(tip);
    if (m_sni) m_sni->setToolTip(tip);
}

void StatusItem::setImage(const QIcon& image) {
    m_image = image;
    showImage();
}

void StatusItem::showImage() {
    if (m_sni) {
        // Hosts pick the rendering nearest their slot; each is drawn for its size.
        QList<QImage> renderings;
        if (!m_image.isNull())
            for (int px : BarImage::traySizes()) renderings.append(BarImage::render(m_image, px));
        m_sni->setIcon(renderings);
    }
    if (m_tray) {
        m_tray->setIcon(m_image);
        // A tray icon without an image cannot be shown; it appears with its first one.
        if (!m_image.isNull() && !m_tray->isVisible()) {
            m_tray->show();
            static bool first = true;
            if (std::exchange(first, false)) StartupTrace::mark("tray icon shown");
        }
    }
}

int StatusItem::imageWidth() const {
    if (m_image.isNull()) return 0;
    return m_image.actualSize(QSize(256, 18)).width();
}

QRect StatusItem::geometry() const { return m_tray ? m_tray->geometry() : QRect(); }

// ---- StatusBarController

StatusBarController::StatusBarController(Store& store, Defaults& settings, bool useTray, QObject* parent,
                                         TimerSource& timers)
    : QObject(parent),
      m_store(store),
      m_settings(settings),
      m_useTray(useTray),
      m_popover(new Popover()),
      m_timers(timers) {
    connect(m_popover, &Popover::closed, this, &StatusBarController::popoverDidClose);

    m_storeThrottle = new Throttle(
        storeThrottleMs, [this] { refresh(); }, this, timers);
    connect(&m_store, &Store::changed, m_storeThrottle, &Throttle::poke);
    // The first use creates the power manager, which restores an unexpired keep-awake session.
    m_powerThrottle = new Throttle(
        powerThrottleMs, [this] { refresh(); }, this, timers);
    connect(&Services::powerManager(), &PowerManager::willChange, m_powerThrottle, &Throttle::poke);
    connect(&m_settings, &Defaults::changed, this, [this](const QString&) { sync(); });
    // The images draw in the ink that suits the panel; a panel that turns dark
    // or light (the desktop's colour scheme changed) has them drawn again.
    connect(&Desktop::shared(), &Desktop::panelDarkChanged, this, [this](bool) {
        if (m_overview) m_overview->reink();
        for (StatusItem* item : std::as_const(m_items)) item->reink();
    });
    // A panel restyled with the desktop's scheme is looked at again.
    connect(&Desktop::shared(), &Desktop::colorSchemeChanged, this, [this](uint) { m_panelKnown = false; });
    // The panel's colour follows the desktop's scheme, whatever the application's appearance.
    if (m_useTray) Desktop::shared().followColorScheme();

    sync();

    const QString which = m_settings.text(Settings::Key::DebugPopup);
    if (!which.isEmpty()) {
        timers.singleShot(debugPopupDelayMs, this, [this, which] { debugOpen(which); });
    }
}

StatusBarController::~StatusBarController() {
    // Closing on the way out is no user's close: nothing to unregister or ignore.
    disconnect(m_popover, nullptr, this, nullptr);
    delete m_popover;
}

bool StatusBarController::popoverShown() const { return m_popover->isShown(); }

QString StatusBarController::settingsKey(Page page) { return pageModuleKey(page); }

QString StatusBarController::itemTitle(Page page) { return QStringLiteral("Vorla ") + pageTitle(page); }

bool StatusBarController::enabled(Page page) const {
    const QJsonValue v = m_settings.value(settingsKey(page));
    return v.isBool() ? v.toBool() : pageDefaultOn(page);
}

bool StatusBarController::overviewEnabled() const { return m_settings.flag(Settings::Key::ModOverview); }

Need StatusBarController::panelBit(Page page) {
    switch (page) {
    case Page::cpu: return Metric::Cpu;
    case Page::gpu: return Metric::Gpu;
    case Page::ram: return Metric::Mem;
    case Page::disk: return Metric::Disk;
    case Page::sensors: return Metric::Temps;
    case Page::network: return Metric::NetRate;
    case Page::battery: return Metric::Battery;
    default: return Need();
    }
}

StatusItem* StatusBarController::makeItem(const QString& name, const QString& title) {
    auto* item = new StatusItem(name, m_useTray, this);
    item->setTitle(title);
    QPointer<StatusItem> weak(item);
    connect(item, &StatusItem::clicked, this, [this, weak](QPoint at) {
        if (weak) clicked(weak, at);
    });
    return item;
}

void StatusBarController::sync() {
    if (overviewEnabled() && !m_overview) {
        m_overview = makeItem(QStringLiteral("overview"), QStringLiteral("Vorla Overview"));
        m_overview->setImage(BarImage::logo());
    } else if (!overviewEnabled() && m_overview) {
        m_popover->performClose();
        delete m_overview.data();
    }

    for (Page page : order) {
        const bool on = enabled(page);
        StatusItem* existing = m_items.value(page);
        if (on && !existing) {
            m_items.insert(page, makeItem(settingsKey(page), itemTitle(page)));
        } else if (!on && existing) {
            if (m_current == page) m_popover->performClose();
            m_items.remove(page);
            m_lastKeys.remove(page);
            delete existing;
        }
    }

    Need bar;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) bar |= panelBit(it.key());
    m_store.setNeeds(bar, QStringLiteral("panel"));

    refresh();
}

// Keep awake is on and holds its locks: the cup. A session that holds none
// shows the moon, as the machine may sleep.
bool StatusBarController::keptAwake() { return Services::powerManager().keptAwake(); }

QString StatusBarController::imageKey(Page page) const {
    if (page == Page::battery)
        return m_store.battery() && m_store.battery()->charging ? QStringLiteral("true") : QStringLiteral("false");
    if (page == Page::power) return keptAwake() ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral("static");
}

QString StatusBarController::symbol(Page page) const {
    switch (page) {
    case Page::cpu: return QStringLiteral("cpu.fill");
    case Page::gpu: return QStringLiteral("display");
    case Page::ram: return QStringLiteral("memorychip.fill");
    case Page::disk: return QStringLiteral("internaldrive.fill");
    case Page::sensors: return QStringLiteral("thermometer.medium");
    case Page::network: return QStringLiteral("arrow.up.arrow.down.circle.fill");
    case Page::battery:
        return m_store.battery() && m_store.battery()->charging ? QStringLiteral("battery.100.bolt")
                                                                : QStringLiteral("battery.75percent");
    case Page::power: return keptAwake() ? QStringLiteral("cup.and.saucer.fill") : QStringLiteral("moon.zzz.fill");
    case Page::developer: return QStringLiteral("hammer.fill");
    case Page::bluetooth: return QStringLiteral("dot.radiowaves.left.and.right");
    default: return pageIcon(page);
    }
}

QIcon StatusBarController::image(Page page) const { return BarImage::make(symbol(page)); }

QString StatusBarController::tip(Page page) const {
    const Store& s = m_store;
    switch (page) {
    case Page::cpu: return QStringLiteral("CPU ") + pctText(s.cpu().total);
    case Page::gpu: return QStringLiteral("GPU ") + pctText(s.gpu().util);
    case Page::ram: return QStringLiteral("RAM ") + pctText(s.mem().used / std::max(s.mem().total, 1.0));
    case Page::disk: return QStringLiteral("Disk ") + pctText(s.diskUsed() / std::max(s.diskTotal(), 1.0));
    case Page::sensors: {
        const std::optional<double> t = s.cpuTemp();
        return t ? QStringLiteral("CPU ") + fmtTemp(*t) : QStringLiteral("Sensors");
    }
    case Page::network:
        return fmtRate(s.rxRate()) + QStringLiteral(" down · ") + fmtRate(s.txRate()) + QStringLiteral(" up");
    case Page::battery:
        return s.battery() ? QStringLiteral("Battery %1%").arg(s.battery()->percent) : QStringLiteral("Battery");
    case Page::power: {
        const PowerManager& pm = Services::powerManager();
        if (pm.asking()) return QStringLiteral("Not kept awake - Asking for the sleep locks…");
        if (pm.lockProblem()) return QStringLiteral("Not kept awake - ") + *pm.lockProblem();
        if (pm.notKeptAwake()) return QStringLiteral("Not kept awake - paused");
        return pm.active() ? QStringLiteral("Keeping awake") : QStringLiteral("Sleeping normally");
    }
    case Page::developer: return QStringLiteral("Developer");
    case Page::bluetooth: return QStringLiteral("Bluetooth");
    default: return pageTitle(page);
    }
}

void StatusBarController::refresh() {
    ++m_refreshCount;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        const Page page = it.key();
        StatusItem* item = it.value();
        const QString key = imageKey(page);
        item->setToolTip(tip(page));
        const auto last = m_lastKeys.constFind(page);
        if (last != m_lastKeys.cend() && *last == key && item->imageWidth() >= 8) continue;
        m_lastKeys.insert(page, key);
        item->setImage(image(page));
        ++m_imageBuilds;
    }
    if (m_overview && m_overview->imageWidth() < 8) m_overview->setImage(BarImage::logo());
    seePanel();
}

void StatusBarController::seePanel() {
    if (!m_useTray) return;
    QList<StatusItem*> items = m_items.values();
    if (m_overview) items.prepend(m_overview);
    const bool xembed = std::any_of(items.cbegin(), items.cend(), [](const StatusItem* item) {
        return item->presenter() == StatusItem::Presenter::xembed;
    });
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!xembed || !x11 || !x11->display()) {
        m_panelKnown = false;
        Desktop::shared().setPanelSeen(std::nullopt);
        return;
    }
    // A panel keeps its colour: once seen, a look (a few round trips to the
    // X server, and an icon's square of the screen read back) is taken again
    // only now and then.
    if (m_panelKnown && m_panelLook.isValid() && !m_panelLook.hasExpired(panelLookMs)) return;
    m_panelLook.start();
    ++m_panelLooks;
    std::optional<bool> dark = TrayPanel::xembedTrayDark(x11->display());
    if (!dark) {
        // Where the tray shows an icon (a question to the X server, hence only here).
        for (StatusItem* item : std::as_const(items)) {
            if (item->presenter() != StatusItem::Presenter::xembed) continue;
            const QRect logical = item->geometry();
            QScreen* screen = QGuiApplication::screenAt(logical.center());
            if (!screen) screen = QGuiApplication::primaryScreen();
            // The X server counts its own pixels: a scaled screen's icon is read there.
            const QRect icon =
                screen ? TrayPanel::toNative(logical, screen->geometry(), screen->devicePixelRatio()) : logical;
            if (icon.width() < 3) continue;
            if (const auto colour = TrayPanel::colorAround(icon, x11->display())) dark = TrayPanel::isDark(*colour);
            break;
        }
    }
    // An icon not placed yet tells nothing: keep what was seen before.
    if (!dark) return;
    m_panelKnown = true;
    Desktop::shared().setPanelSeen(dark);
}

QWidget* StatusBarController::buildOverview() {
    QPointer<StatusBarController> self(this);
    auto onOpen = [self](std::optional<Page> page) {
        if (self) self->m_popover->performClose();
        showMainWindow(page);
    };
    return new OverviewPopup(m_store, onOpen, Services::powerManager(), Services::devManager());
}

QWidget* StatusBarController::buildPagePopup(Page page) {
    QPointer<StatusBarController> self(this);
    auto onOpen = [self](std::optional<Page> p) {
        if (self) self->m_popover->performClose();
        showMainWindow(p);
    };
    return new MenuPopup(page, m_store, onOpen);
}

void StatusBarController::clicked(StatusItem* item, QPoint at) {
    if (!item) return;
    qCDebug(lcApp) << "click of" << item->id() << "at" << at << "popover shown" << popoverShown() << "ignoring"
                   << (m_ignoreFor ? m_ignoreFor->id() : QString());
    if (m_ignoreFor == item) {
        m_ignoreFor = nullptr;
        qCDebug(lcApp) << "click of" << item->id() << "ignored: the press that closed the popover";
        return;
    }

    QWidget* content = nullptr;
    Need need;
    if (m_overview && item == m_overview) {
        if (popoverShown() && !m_current) {
            m_popover->performClose();
            return;
        }
        content = buildOverview();
        need = overviewNeed;
        m_current.reset();
    } else {
        std::optional<Page> page;
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
            if (it.value() == item) page = it.key();
        if (!page) return;
        if (popoverShown() && m_current == page) {
            m_popover->performClose();
            return;
        }
        content = buildPagePopup(*page);
        need = pageNeed(*page);
        m_current = page;
    }

    m_popover->setContent(content);
    m_store.setNeeds(need, QStringLiteral("popup"));
    m_shownFor = item;
    m_ignoreFor = nullptr;
    // Where the host says the click was, else the icon, else (an empty anchor) the pointer.
    m_popover->showAt(!at.isNull() ? QRect(at, QSize(1, 1)) : item->geometry());
    emit popoverOpened();
}

void StatusBarController::ignoreSameClick(StatusItem* item) {
    m_ignoreFor = item;
    const quint64 generation = ++m_ignoreGeneration;
    m_timers.singleShot(sameClickMs, this, [this, generation] {
        if (generation == m_ignoreGeneration) m_ignoreFor = nullptr;
    });
}

StatusItem* StatusBarController::itemAt(const QPoint& global) const {
    if (m_overview && m_overview->geometry().contains(global)) return m_overview;
    for (StatusItem* item : m_items)
        if (item->geometry().contains(global)) return item;
    return nullptr;
}

void StatusBarController::popoverDidClose() {
    // A press outside the popover closes it before anyone else sees the press.
    // On a tray item that press was meant for the item: the popover's own item
    // is then closed and done; another item opens its popover. Trays that tell
    // their items of clicks themselves (and give no geometry) report the press
    // a moment later, which must not reopen what it just closed. A managed
    // popover (KWin's) closes only when the focus leaves it, which a click on
    // a tray icon does not take: the tray's next call is a click of its own,
    // however soon it follows a click elsewhere.
    StatusItem* pressed = (QGuiApplication::mouseButtons() & Qt::LeftButton) ? itemAt(QCursor::pos()) : nullptr;
    qCDebug(lcApp) << "popover closed; pressed" << (pressed ? pressed->id() : QString()) << "managed"
                   << m_popover->isManaged();
    if (m_popover->isManaged())
        m_ignoreFor = nullptr;
    else
        ignoreSameClick(pressed ? pressed : m_shownFor.data());
    // A closed popover's content stops observing the store; the next click builds anew.
    m_popover->setContent(nullptr);
    QPointer<StatusBarController> self(this);
    QPointer<StatusItem> other = pressed != m_shownFor ? pressed : nullptr;
    QMetaObject::invokeMethod(
        this,
        [self, other] {
            if (!self) return;
            if (other) {
                self->m_ignoreFor = nullptr;
                self->clicked(other);
                // The same press may still reach the item itself.
                self->ignoreSameClick(other);
                return;
            }
            // A popover opened again meanwhile (another item took over) keeps its registration.
            if (!self->popoverShown()) self->m_store.setNeeds(Need(), QStringLiteral("popup"));
        },
        Qt::QueuedConnection);
}

void StatusBarController::debugOpen(const QString& which) {
    if (which == QLatin1String("Overview")) {
        if (m_overview) clicked(m_overview);
        return;
    }
    const std::optional<Page> page = pageFromTitle(which);
    if (!page) return;
    if (StatusItem* item = m_items.value(*page)) clicked(item);
}
