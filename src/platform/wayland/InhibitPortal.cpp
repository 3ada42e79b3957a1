#include "platform/wayland/InhibitPortal.h"

#include "platform/Inhibitors.h"
#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QPointer>
#include <qcoro/qcorodbus.h>

namespace {
const QString kInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");

// Outside the coroutine: GCC 12 mishandles temporaries with destructors
// inside a co_await expression.
QCoro::Task<std::optional<uint>> askScreenSaver(Inhibitors& saver) {
    return saver.inhibitDisplay(QStringLiteral("Vorla"), InhibitPortal::displayReason());
}
}  // namespace

InhibitPortal::InhibitPortal(QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_bus(sessionBus), m_responses(std::move(sessionBus)) {
    connect(&m_responses, &Portal::Responses::response, this, &InhibitPortal::onResponse);
}

InhibitPortal::~InhibitPortal() { release(); }

// The portal answers only when the inhibition fails or ends; while it holds,
// the Request object simply stays.
void InhibitPortal::onResponse(uint code, const QVariantMap&) {
    if (code == 0) return;
    qCDebug(lcPower) << "the desktop ended Vorla's inhibition:" << code;
    if (m_held != Held::portal) {
        m_refused = true;  // before the call's own reply
        return;
    }
    m_held = Held::none;
    m_handle.clear();
    m_responses.stop();
    emit lost();
}

QCoro::Task<InhibitPortal::Held> InhibitPortal::hold(bool displayStaysOn) {
    release();
    const uint generation = m_generation;
    const QPointer<InhibitPortal> self(this);
    const QString token = Portal::newToken();
    m_refused = false;
    m_responses.follow(Portal::requestPath(m_bus.baseService(), token));
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QString::fromLatin1(Portal::service), QString::fromLatin1(Portal::path), kInhibit, QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("reason"), reason()}};
    msg << QString() << flagsFor(displayStaysOn) << options;
    const QDBusMessage reply = co_await m_bus.asyncCall(msg, Inhibitors::kTimeoutMs);
    if (!self) co_return Held::none;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        if (generation != m_generation) {  // released meanwhile
            Portal::closeRequest(m_bus, handle);
            co_return Held::none;
        }
        if (m_refused) {
            m_responses.stop();
            co_return Held::none;
        }
        if (handle != m_responses.followed()) m_responses.follow(handle);
        m_handle = handle;
        m_held = Held::portal;
        co_return m_held;
    }
    m_responses.stop();
    if (generation != m_generation) co_return Held::none;
    if (!Portal::isAbsenceError(reply.errorName())) {
        qCDebug(lcPower) << "portal Inhibit failed:" << reply.errorName() << reply.errorMessage();
        co_return Held::none;
    }
    if (!displayStaysOn) co_return Held::none;
    Inhibitors saver(m_bus, m_bus);
    const auto cookie = co_await askScreenSaver(saver);
    if (!self || !cookie) co_return Held::none;
    if (generation != m_generation) {
        saver.uninhibitDisplay(*cookie);
        co_return Held::none;
    }
    m_cookie = *cookie;
    m_held = Held::screenSaver;
    co_return m_held;
}

void InhibitPortal::release() {
    ++m_generation;
    if (m_held == Held::portal && !m_handle.isEmpty()) {
        Portal::closeRequest(m_bus, m_handle);
    } else if (m_held == Held::screenSaver) {
        Inhibitors(m_bus, m_bus).uninhibitDisplay(m_cookie);
    }
    m_held = Held::none;
    m_handle.clear();
    m_cookie = 0;
    m_responses.stop();
}
