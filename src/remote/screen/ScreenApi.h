#pragma once
// The API requests a page or an app sends sealed on the screen socket, answered
// as a relay session answers them (RelayApi): the same routes, limits and
// texts as the HTTP API. Answers are computed on a pool of their own, never on
// the screen server's thread (which sends the frames) nor the main thread (the
// volume actions wait for the audio tool).

#include "remote/relay/RelayApi.h"

#include <QByteArray>
#include <QMutex>
#include <QThreadPool>
#include <functional>
#include <optional>

class QObject;

class ScreenApi {
public:
    ScreenApi();
    // Waits for the answers being computed.
    ~ScreenApi();
    ScreenApi(const ScreenApi&) = delete;
    ScreenApi& operator=(const ScreenApi&) = delete;

    // Any thread; none: requests get no answer.
    void setHandler(RelayApi::Serve serve);

    // Answers `payload` on the pool; `done` then runs on `context`'s thread
    // with the answer's payload, none for a request that gets no answer. Not
    // run at all once `context` is gone.
    void answer(const QByteArray& payload, QObject* context, std::function<void(std::optional<QByteArray>)> done);

    // Requests one connection may have unanswered; more are not answered.
    static constexpr int maxInFlight = 4;

private:
    RelayApi::Serve handler() const;

    mutable QMutex m_lock;
    RelayApi::Serve m_serve;
    QThreadPool m_pool;
};
