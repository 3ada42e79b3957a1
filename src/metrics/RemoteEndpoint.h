#pragma once
// The remote HTTP server as the store sees it. The store owns one (created
// with the store, not yet listening) and hands it the metrics document after
// every pass while it listens; the server itself, its control document and
// the wiring of the remote settings live with the remote subsystem, which
// installs its implementation at start-up (Store::installServer).

#include <QString>
#include <QtGlobal>

class Store;

class RemoteEndpoint {
public:
    virtual ~RemoteEndpoint() = default;

    // Cancels any current listener and listens on `port`; true when listening.
    // A port outside 1 to 65535 is a failed start.
    virtual bool start(int port) = 0;
    virtual void stop() = 0;
    virtual bool hasListener() const = 0;
    // The port listened on, 0 while stopped.
    virtual int port() const = 0;

    // After a pass, while listening: the new metrics document, and whatever
    // else the server builds from the same pass (its control document).
    virtual void takeDocuments(const QString& metricsJson) = 0;
    // Derives everything remote from the settings (control flag, pairing code,
    // action handler, screen sharing, relay).
    virtual void applyRemoteControl(Store& store) = 0;
};
