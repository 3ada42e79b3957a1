#pragma once
// One request to xdg-desktop-portal, read top to bottom as a coroutine:
//
//     PortalRequest request(bus);
//     const PortalResponse r = co_await request.call(iface, "Start", {session, QString()}, {});
//
// The portal answers a request twice: the method returns the path of a
// Request object at once, and the Request's `Response` signal carries the
// outcome later (after the desktop's dialog, say). The signal can overtake the
// method's reply, so call() subscribes to it first, on the path the portal
// will use: /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER being
// this connection's unique name without the ':' and with '.' as '_', TOKEN
// the `handle_token` option call() adds.
//
// Main thread (or the thread of `bus`'s receiver objects) only.

#include <QCoroFwd>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <qcoro/qcorotask.h>

namespace Portal {
inline constexpr auto service = "org.freedesktop.portal.Desktop";
inline constexpr auto path = "/org/freedesktop/portal/desktop";
inline constexpr auto requestInterface = "org.freedesktop.portal.Request";
inline constexpr auto sessionInterface = "org.freedesktop.portal.Session";

// ":1.42" -> "1_42", as the portal spells the caller in object paths.
QString senderPart(const QString& uniqueName);
QString requestPath(const QString& uniqueName, const QString& token);
QString sessionPath(const QString& uniqueName, const QString& token);
// A token no other request of this process uses: "vorla" and a counter.
QString newToken();

// A D-Bus error that means "there is no such portal here" rather than "the
// portal failed": the service, its object, interface or method is absent.
bool isAbsenceError(const QString& errorName);

// A property of a portal interface; none when the portal or the interface
// is absent or does not answer within `timeoutMs`.
QCoro::Task<std::optional<QVariant>> property(QDBusConnection bus, QString interface, QString name,
                                              int timeoutMs = 5000);

// A point or size as D-Bus services send them, "(ii)"; none for anything else.
std::optional<std::pair<int, int>> intPair(const QVariant& v);

// Asks the portal to close a Request object (its dialog goes, or the
// inhibition it stands for ends); no answer is awaited.
void closeRequest(QDBusConnection bus, const QString& handle);

// The `Response` signal of one Request object at a time, on `bus`.
class Responses : public QObject {
    Q_OBJECT
public:
    explicit Responses(QDBusConnection bus, QObject* parent = nullptr);
    ~Responses() override;

    // Follows the Request at `requestPath`, and no longer the one before.
    void follow(const QString& requestPath);
    void stop();
    // The Request followed; empty when none is.
    QString followed() const { return m_path; }

signals:
    void response(uint code, const QVariantMap& results);

private slots:
    void onResponse(uint code, const QVariantMap& results) { emit response(code, results); }

private:
    QDBusConnection m_bus;
    QString m_path;
};
}  // namespace Portal

struct PortalResponse {
    enum Code : uint { success = 0, cancelled = 1, other = 2 };
    // The method call itself failed: no Request was made (errorName says why).
    bool callFailed = false;
    QString errorName;
    QString errorMessage;
    // The Response signal, when the call succeeded; `aborted` when the
    // caller gave up waiting (abort()).
    uint code = other;
    QVariantMap results;
    bool aborted = false;

    bool ok() const { return !callFailed && !aborted && code == success; }
};

class PortalRequest : public QObject {
    Q_OBJECT
public:
    explicit PortalRequest(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalRequest() override;

    // Calls `method` of `interface` on the portal with `leading` arguments
    // and then `options` (which gains `handle_token`), and waits for the
    // Response. The call's own reply must come within `callTimeoutMs`; the
    // Response may take as long as the user takes.
    QCoro::Task<PortalResponse> call(QString interface, QString method, QVariantList leading, QVariantMap options,
                                     int callTimeoutMs = 25000);
    // Stops waiting: the call returns `aborted`, and the portal's Request is
    // closed (its dialog goes away).
    void abort();
    // The Request object's path once the call has returned.
    QString handle() const { return m_handle; }

signals:
    void responded();

private:
    void onResponse(uint code, const QVariantMap& results);

    QDBusConnection m_bus;
    Portal::Responses m_responses;
    QString m_handle;
    bool m_done = false;
    bool m_aborted = false;
    uint m_code = PortalResponse::other;
    QVariantMap m_results;
};
