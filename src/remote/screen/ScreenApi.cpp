#include "remote/screen/ScreenApi.h"

#include <QMutexLocker>
#include <QObject>
#include <QPointer>

ScreenApi::ScreenApi() {
    m_pool.setObjectName(QStringLiteral("vorla.screen.api"));
    // Two connections with their four requests each: a phone page's status
    // link and its screen view, neither held up by the other's slow answers
    // (a volume action waits for the audio tool).
    m_pool.setMaxThreadCount(2 * maxInFlight);
}

ScreenApi::~ScreenApi() { m_pool.waitForDone(); }

void ScreenApi::setHandler(RelayApi::Serve serve) {
    QMutexLocker guard(&m_lock);
    m_serve = std::move(serve);
}

RelayApi::Serve ScreenApi::handler() const {
    QMutexLocker guard(&m_lock);
    return m_serve;
}

void ScreenApi::answer(const QByteArray& payload, QObject* context,
                       std::function<void(std::optional<QByteArray>)> done) {
    QPointer<QObject> target(context);
    m_pool.start([this, payload, target, done = std::move(done)] {
        const RelayApi::Serve serve = handler();
        std::optional<QByteArray> answer = RelayApi::answer(payload, serve);
        if (!target) return;
        QMetaObject::invokeMethod(
            target.data(),
            [target, done, answer = std::move(answer)] {
                if (target) done(answer);
            },
            Qt::QueuedConnection);
    });
}
