#pragma once
// The D-Bus tray: StatusNotifierItem, the protocol GNOME's AppIndicator
// support, KDE Plasma and most panels host tray items with.
//
// StatusNotifierItem publishes one item: the interface org.kde.StatusNotifierItem
// at /StatusNotifierItem on a connection and bus name of its own
// (org.kde.StatusNotifierItem-<pid>-<n>), registered with the bus's
// org.kde.StatusNotifierWatcher, and again whenever a watcher appears. The
// host reads Id, Title, Status, Category, IconPixmap and ToolTip and calls
// Activate(x, y) and its siblings; the item reports those calls as signals,
// with the position the host gave.
//
// StatusNotifierTray tells whether a host is there to show items: a watcher
// on the bus whose IsStatusNotifierHostRegistered is true. It keeps the answer
// current as watchers and hosts come and go.
//
// Main thread only; every call to the bus is asynchronous, except
// StatusNotifierTray::availableNow, whose callers need the answer at once.

#include <QByteArray>
#include <QCoroFwd>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>
#include <optional>

class QDBusArgument;
class QDBusServiceWatcher;
class StatusNotifierItemAdaptor;

// One rendering of an icon as the protocol carries it: (width, height, bytes),
// the bytes ARGB32 in network byte order, not premultiplied.
struct SniImage {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniImageVector = QList<SniImage>;

// (icon name, icon renderings, title, text)
struct SniToolTip {
    QString iconName;
    SniImageVector images;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip);

Q_DECLARE_METATYPE(SniImage)
Q_DECLARE_METATYPE(SniToolTip)

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* watcherPath = "/StatusNotifierWatcher";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* itemInterface = "org.kde.StatusNotifierItem";

    // Publishes the item `id` on `connection`, a connection of its own that
    // the item closes when it goes. Registration with the watcher runs in the
    // background; registered() reports it.
    StatusNotifierItem(const QString& id, QDBusConnection connection, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    QString id() const { return m_id; }
    QString serviceName() const { return m_service; }
    bool isRegistered() const { return m_registered; }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString category() const { return m_category; }  // "ApplicationStatus" unless set
    void setCategory(const QString& category);
    QString status() const { return m_status; }  // "Active" unless set
    void setStatus(const QString& status);
    SniToolTip toolTip() const { return m_toolTip; }
    void setToolTip(const QString& title, const QString& text = QString());
    SniImageVector icon() const { return m_icon; }
    // The icon at every size the hosts use; each rendering is converted to the protocol's bytes.
    void setIcon(const QList<QImage>& renderings);

    // The protocol's form of an image (any format; converted to ARGB32 in network byte order).
    static SniImage toSniImage(const QImage& image);
    static QImage fromSniImage(const SniImage& image);

    // Whether `which`, as a watcher's StatusNotifierItemUnregistered names an
    // item, is the item of bus name `service` (reached as `uniqueName` too):
    // watchers say the name, the name and path, or the unique name and path.
    static bool namesItem(const QString& which, const QString& service, const QString& uniqueName);
    // Times a watcher that dropped a living item is asked again within a minute.
    static constexpr int maxRegistrationsAfterDrops = 5;

signals:
    // The host's calls, with the position it gave (often the pointer's, in
    // global coordinates; (0, 0) from hosts that do not say).
    void activated(QPoint at);
    void secondaryActivated(QPoint at);
    void contextMenuRequested(QPoint at);
    void scrolled(int delta, Qt::Orientation orientation);
    // The watcher accepted the item (again, after a watcher came back).
    void registered();

private Q_SLOTS:
    void watcherDroppedItem(const QString& which);

private:
    friend class StatusNotifierItemAdaptor;
    QCoro::Task<void> registerWithWatcher();

    QString m_id;
    QString m_service;
    QDBusConnection m_connection;
    StatusNotifierItemAdaptor* m_adaptor = nullptr;
    QDBusServiceWatcher* m_watcherWatch = nullptr;
    bool m_registered = false;
    int m_registerSerial = 0;
    QList<qint64> m_dropTimes;  // monotonic ms of the watcher's drops that were answered
    QString m_title;
    QString m_category = QStringLiteral("ApplicationStatus");
    QString m_status = QStringLiteral("Active");
    SniToolTip m_toolTip;
    SniImageVector m_icon;
};

class StatusNotifierTray : public QObject {
    Q_OBJECT
public:
    enum class State { unknown, absent, present };
    Q_ENUM(State)

    explicit StatusNotifierTray(QObject* parent = nullptr);

    // The bus to look on; nullopt: none, the tray is absent.
    void setBus(const std::optional<QDBusConnection>& bus);

    State state() const { return m_state; }
    bool available() const { return m_state == State::present; }
    // The answer now: when it is still unknown, asks and waits at most
    // timeoutMs for the watcher (a blocking call, for callers that must decide at once).
    bool availableNow(int timeoutMs = 500);

signals:
    void stateChanged(StatusNotifierTray::State state);

private:
    void ask();
    QCoro::Task<void> askAsync();
    void setState(State state);
    Q_SLOT void onHostsChanged();

    std::optional<QDBusConnection> m_bus;
    QDBusServiceWatcher* m_watch = nullptr;
    State m_state = State::unknown;
    int m_serial = 0;
};
