#pragma once
// Remote access as one service: the HTTP server, screen sharing, the relay
// and push alerts, kept to the remote settings ("remoteOn", "remotePort",
// "remoteToken", "remoteControl", "remoteScreen", "remoteRelay", "pushURL")
// and fed by the store's passes. While an ntfy topic is set the "push"
// sampling needs are registered, server or not. Whoever builds it (app/ at
// start-up, tests) hands in the store, the settings and the screen backend;
// the Remote page is handed the service.
//
// While the server listens the service registers the "remote" sampling needs
// with the store, and after every pass writes the metrics document and its
// Prometheus text (and, while control is allowed by the setting, the control
// document) and runs the push alerts' rules. A change of a remote setting,
// by the page or by an edit of the settings file, is applied once per turn of
// the event loop.
// Turning "remoteScreen" or "remoteControl" off, or a new pairing code, takes
// back at once every grant the desktop gave screen sharing (the portal's), so
// the next viewer is asked at the machine.
//
// Main thread only. Screen sharing and the relay (each with a thread of its
// own) are made the first time they are needed; destroying the service ends
// their threads, so it must go before the process's exit handlers run.

#include "remote/ScreenBackend.h"

#include <QObject>
#include <QString>
#include <memory>

class Defaults;
class PushAlerts;
class RelayHost;
class RemoteServer;
class ScreenServer;
class Store;

class RemoteService : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Listen on 127.0.0.1 only and skip the network advertisement (tests
        // and the render tool).
        bool loopbackOnly = false;
        // The viewer badge on this machine's screen while a phone views it.
        bool badge = true;
        // Apply every change of a remote setting; off, only the calls below
        // act (the render tool shows the page's states without serving them).
        bool followSettings = true;
    };

    RemoteService(Store& store, Defaults& settings, ScreenBackend screen, QObject* parent = nullptr);
    RemoteService(Store& store, Defaults& settings, ScreenBackend screen, Options options, QObject* parent = nullptr);
    ~RemoteService() override;

    // Listens on "remotePort" exactly while "remoteOn" is set (starting,
    // moving to a changed port, or stopping), registers or drops the "remote"
    // needs to match, then applies control. A server that already agrees is
    // left listening.
    void serveAsSet();
    // Control is allowed while the server runs and "remoteControl" is on:
    // hands the server the flag and the pairing code, then turns screen
    // sharing and the relay on or off to match, and the "push" needs.
    void applyControl();

    // The server listens.
    bool running() const;
    // True while control is allowed: one developer-mode watch is held for it.
    bool controlWatching() const { return m_watching; }
    // Writes the control document as things stand now (once a pass has been
    // made): after an action, and when what it shows changes between passes.
    void refreshControlDocument();
    // The stored pairing code, made on first use.
    QString pairingCode();

    Defaults& settings() { return m_settings; }
    const ScreenBackend& screenBackend() const { return m_backend; }
    RemoteServer& server() { return *m_server; }
    ScreenServer& screen();
    RelayHost& relay();
    PushAlerts& alerts() { return *m_alerts; }

signals:
    // The server started or stopped listening.
    void runningChanged(bool running);
    // Control became allowed (true) or not (false): start or end the watch.
    void controlWatchChanged(bool watching);
    // Anything the Remote page shows: the server, the relay or screen sharing.
    void changed();

private:
    void followSettings();
    // The "push" sampling needs, while the ntfy topic is a destination.
    void applyPush();
    void takePass();
    // After a change of `key`: whether it took sharing back, and if so the grants.
    void revokeIfTakenBack(const QString& key);

    Store& m_store;
    Defaults& m_settings;
    ScreenBackend m_backend;
    Options m_options;
    std::unique_ptr<RemoteServer> m_server;
    std::unique_ptr<PushAlerts> m_alerts;
    std::unique_ptr<ScreenServer> m_screen;
    std::unique_ptr<RelayHost> m_relay;
    bool m_wasRunning = false;
    bool m_watching = false;
    bool m_passed = false;
    // The switches and the code as last seen, to tell what a change took back.
    bool m_screenOn = false;
    bool m_controlOn = false;
    QString m_code;
};
