#include "platform/StatusNotifierItem.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/StartupTrace.h"

#include <QCoroDBus>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <unistd.h>

namespace {

// A watcher that has not answered a registration in this time will not.
constexpr int kRegisterTimeoutMs = 5000;
constexpr int kIconRepeatsMs[] = {2000, 5000, 10000};
constexpr int kTrayQueryTimeoutMs = 2000;
// Questions that go unanswered before the tray counts as absent.
constexpr int kTrayQueryTries = 5;

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniImage>();
        qDBusRegisterMetaType<SniImageVector>();
        qDBusRegisterMetaType<SniToolTip>();
        return true;
    }();
    (void)done;
}

}  // namespace

// ---- Marshalling ------------------------------------------------------------------

QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image) {
    arg.beginStructure();
    arg << image.width << image.height << image.bytes;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image) {
    arg.beginStructure();
    arg >> image.width >> image.height >> image.bytes;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.images << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.images >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

// ---- The exported interface ---------------------------------------------------------

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(SniImageVector IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(SniImageVector OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(SniImageVector AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), m_item(item) {
        setAutoRelaySignals(false);
    }

    QString category() const { return m_item->m_category; }
    QString id() const { return m_item->m_id; }
    QString title() const { return m_item->m_title; }
    QString status() const { return m_item->m_status; }
    int windowId() const { return 0; }
    QString none() const { return {}; }
    SniImageVector iconPixmap() const { return m_item->m_icon; }
    SniImageVector noImages() const { return {}; }
    SniToolTip toolTip() const { return m_item->m_toolTip; }
    // The item opens its own popover on a click: no menu for the host to show.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public slots:
    void Activate(int x, int y) { emit m_item->activated(QPoint(x, y)); }
    void SecondaryActivate(int x, int y) { emit m_item->secondaryActivated(QPoint(x, y)); }
    void ContextMenu(int x, int y) { emit m_item->contextMenuRequested(QPoint(x, y)); }
    void Scroll(int delta, const QString& orientation) {
        emit m_item->scrolled(delta, orientation.compare(QLatin1String("horizontal"), Qt::CaseInsensitive) == 0
                                         ? Qt::Horizontal
                                         : Qt::Vertical);
    }

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* m_item;
};

// ---- StatusNotifierItem ---------------------------------------------------------------

StatusNotifierItem::StatusNotifierItem(const QString& id, QDBusConnection connection, QObject* parent)
    : QObject(parent), m_id(id), m_connection(std::move(connection)) {
    registerTypes();
    static int instances = 0;
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++instances);
    m_adaptor = new StatusNotifierItemAdaptor(this);
    if (!m_connection.isConnected()) {
        qCWarning(lcPlatform) << "status item" << id << ": no session bus";
        return;
    }
    if (!m_connection.registerObject(QString::fromLatin1(itemPath), this, QDBusConnection::ExportAdaptors))
        qCWarning(lcPlatform) << "status item" << id << ": cannot export" << m_connection.lastError().message();
    // Asked of the bus daemon itself, which always answers at once.
    if (!m_connection.registerService(m_service))
        qCWarning(lcPlatform) << "status item" << id << ": cannot own" << m_service
                              << m_connection.lastError().message();

    // A watcher that starts (or restarts, as a shell does) forgets earlier items.
    m_watcherWatch = new QDBusServiceWatcher(QString::fromLatin1(watcherService), m_connection,
                                             QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcherWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                m_registered = false;
                if (!owner.isEmpty()) registerWithWatcher();
            });
    // A host may drop an item whose owner is still there (GNOME's AppIndicator
    // support does when reading the item fails, as under heavy load): the
    // item registers again, so that it does not stay missing from the panel.
    m_connection.connect(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                         QString::fromLatin1(watcherService), QStringLiteral("StatusNotifierItemUnregistered"), this,
                         SLOT(watcherDroppedItem(QString)));
    registerWithWatcher();
}

bool StatusNotifierItem::namesItem(const QString& which, const QString& service, const QString& uniqueName) {
    const auto named = [&](const QString& name) {
        if (name.isEmpty() || !which.startsWith(name)) return false;
        if (which.size() == name.size()) return true;
        // "<name>/StatusNotifierItem" (KDE) or "<name>@/StatusNotifierItem" (GNOME)
        QStringView rest = QStringView(which).mid(name.size());
        if (rest.startsWith(u'@')) rest = rest.mid(1);
        return rest == QLatin1String(itemPath);
    };
    return named(service) || named(uniqueName);
}

void StatusNotifierItem::watcherDroppedItem(const QString& which) {
    if (!namesItem(which, m_service, m_connection.baseService())) return;
    m_registered = false;
    const qint64 now = QDeadlineTimer::current().deadline();
    m_dropTimes.removeIf([now](qint64 at) { return now - at > 60000; });
    if (m_dropTimes.size() >= maxRegistrationsAfterDrops) {
        qCWarning(lcPlatform) << "status item" << m_id << ": the tray dropped it again; not registering once more";
        return;
    }
    m_dropTimes.append(now);
    qCInfo(lcPlatform) << "status item" << m_id << ": the tray dropped it; registering again";
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    ++m_registerSerial;
    if (!m_connection.isConnected()) return;
    m_connection.unregisterObject(QString::fromLatin1(itemPath));
    m_connection.unregisterService(m_service);
    // The host sees the name go and drops the item.
    QDBusConnection::disconnectFromBus(m_connection.name());
}

QCoro::Task<void> StatusNotifierItem::registerWithWatcher() {
    const int serial = ++m_registerSerial;
    QPointer<StatusNotifierItem> self(this);
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath), QString::fromLatin1(watcherService),
        QStringLiteral("RegisterStatusNotifierItem"));
    msg << m_service;
    const QDBusMessage reply = co_await m_connection.asyncCall(msg, kRegisterTimeoutMs);
    if (!self || serial != m_registerSerial) co_return;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // No watcher yet: the service watcher registers the item when one comes.
        qCDebug(lcPlatform) << "status item" << m_id << "not registered:" << reply.errorName();
        co_return;
    }
    m_registered = true;
    // A host may lose the icon it was loading as it took the item (GNOME's
    // AppIndicator support does on a busy machine) and shows a placeholder
    // until the next NewIcon; an item whose image does not change would keep
    // it. The icon is announced again a few times in the first seconds.
    for (const int ms : kIconRepeatsMs)
        QTimer::singleShot(ms, this, [this, serial] {
            if (serial == m_registerSerial && m_registered) emit m_adaptor->NewIcon();
        });
    emit registered();
}

void StatusNotifierItem::setTitle(const QString& title) {
    if (title == m_title) return;
    m_title = title;
    emit m_adaptor->NewTitle();
}

void StatusNotifierItem::setCategory(const QString& category) { m_category = category; }

void StatusNotifierItem::setStatus(const QString& status) {
    if (status == m_status) return;
    m_status = status;
    emit m_adaptor->NewStatus(status);
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& text) {
    if (title == m_toolTip.title && text == m_toolTip.text) return;
    m_toolTip.title = title;
    m_toolTip.text = text;
    emit m_adaptor->NewToolTip();
}

void StatusNotifierItem::setIcon(const QList<QImage>& renderings) {
    SniImageVector icon;
    for (const QImage& image : renderings)
        if (!image.isNull()) icon.append(toSniImage(image));
    // The same pixels again (an image drawn anew in the same ink) would only
    // have every host fetch and decode them once more.
    const auto same = [](const SniImage& a, const SniImage& b) {
        return a.width == b.width && a.height == b.height && a.bytes == b.bytes;
    };
    if (icon.size() == m_icon.size() && std::equal(icon.cbegin(), icon.cend(), m_icon.cbegin(), same)) return;
    m_icon = icon;
    emit m_adaptor->NewIcon();
}

SniImage StatusNotifierItem::toSniImage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniImage out;
    out.width = argb.width();
    out.height = argb.height();
    out.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* dst = reinterpret_cast<uchar*>(out.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, dst += 4) qToBigEndian<quint32>(row[x], dst);
    }
    return out;
}

QImage StatusNotifierItem::fromSniImage(const SniImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.bytes.size() < qsizetype(image.width) * image.height * 4)
        return {};
    QImage out(image.width, image.height, QImage::Format_ARGB32);
    const auto* src = reinterpret_cast<const uchar*>(image.bytes.constData());
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image.width; ++x, src += 4) row[x] = qFromBigEndian<quint32>(src);
    }
    return out;
}

// ---- StatusNotifierTray ---------------------------------------------------------------

StatusNotifierTray::StatusNotifierTray(QObject* parent) : QObject(parent) {}

void StatusNotifierTray::setBus(const std::optional<QDBusConnection>& bus) {
    const QString service = QString::fromLatin1(StatusNotifierItem::watcherService);
    const QString path = QString::fromLatin1(StatusNotifierItem::watcherPath);
    if (m_bus) {
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            m_bus->disconnect(service, path, service, QString::fromLatin1(signal), this, SLOT(onHostsChanged()));
    }
    delete m_watch;
    m_watch = nullptr;
    ++m_serial;
    m_bus = bus;
    if (!m_bus || !m_bus->isConnected()) {
        m_bus.reset();
        setState(State::absent);
        return;
    }
    m_state = State::unknown;
    m_watch = new QDBusServiceWatcher(service, *m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watch, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierTray::onHostsChanged);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus->connect(service, path, service, QString::fromLatin1(signal), this, SLOT(onHostsChanged()));
    ask();
}

void StatusNotifierTray::onHostsChanged() { ask(); }

void StatusNotifierTray::ask() { askAsync(); }

void StatusNotifierTray::setState(State state) {
    if (state == m_state) return;
    if (m_state == State::unknown) StartupTrace::mark("tray answered");
    m_state = state;
    emit stateChanged(state);
}

static QDBusMessage hostQuestion() {
    const QString service = QString::fromLatin1(StatusNotifierItem::watcherService);
    QDBusMessage msg =
        QDBusMessage::createMethodCall(service, QString::fromLatin1(StatusNotifierItem::watcherPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    msg << service << QStringLiteral("IsStatusNotifierHostRegistered");
    return msg;
}

static bool hostAnswer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    QVariant v = reply.arguments().first();
    if (v.userType() == qMetaTypeId<QDBusVariant>()) v = qvariant_cast<QDBusVariant>(v).variant();
    return v.userType() == QMetaType::Bool && v.toBool();
}

// No answer in time (a busy machine, a watcher still starting) says nothing
// about the tray: only an answer, or an error from the bus, decides.
static bool unanswered(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return false;
    const QDBusError::ErrorType e = QDBusError(reply).type();
    return e == QDBusError::NoReply || e == QDBusError::Timeout || e == QDBusError::TimedOut;
}

QCoro::Task<void> StatusNotifierTray::askAsync() {
    if (!m_bus) co_return;
    const int serial = ++m_serial;
    QPointer<StatusNotifierTray> self(this);
    for (int tries = 0;; ++tries) {
        const QDBusMessage reply = co_await m_bus->asyncCall(hostQuestion(), kTrayQueryTimeoutMs);
        if (!self || serial != m_serial) co_return;
        if (!unanswered(reply) || tries + 1 >= kTrayQueryTries) {
            setState(hostAnswer(reply) ? State::present : State::absent);
            co_return;
        }
    }
}

bool StatusNotifierTray::availableNow(int timeoutMs) {
    if (m_state != State::unknown || !m_bus) return available();
    const QDBusMessage reply = m_bus->call(hostQuestion(), QDBus::Block, timeoutMs);
    if (unanswered(reply)) {
        // Still unknown: the question goes on in the background, and a
        // caller that must decide now is told there is no tray yet.
        ask();
        return false;
    }
    // An answer still on its way is no newer than this one.
    ++m_serial;
    setState(hostAnswer(reply) ? State::present : State::absent);
    return available();
}

#include "StatusNotifierItem.moc"
