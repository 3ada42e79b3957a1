#pragma once
// The local HTTP server of remote access. What it publishes (the two
// documents, the control flag, the pairing code and the action handler) is
// read on the server's own thread when a request arrives, so it is reached
// only through the setters and getters below, each of which takes the lock.
//
// The remote service owns it, starts and stops it as the settings say, and
// hands it the metrics document after every pass while it listens.

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class HttpLoop;
class QThreadPool;
class ServiceAdvert;

class RemoteServer : public QObject {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(const QString& action, const QMap<QString, QString>& params)>;
    using Query = QMap<QString, QString>;

    struct Response {
        QString status;  // "200 OK"
        QString type;
        QString body;
    };

    RemoteServer();
    ~RemoteServer() override;

    // Cancels any current listener and listens on `port`; true when listening.
    // A port outside 1 to 65535 (0 included: the pairing link could not carry
    // the port the kernel would pick) is a failed start.
    bool start(int port);
    // Stops listening at once; connections already accepted are still answered
    // (within the read deadline), on a thread that ends after them.
    void stop();
    bool hasListener() const;
    // The port actually bound, 0 while stopped.
    int port() const;

    // Answers a request that arrived through the relay as this server would.
    // Thread-safe; never call it on the main thread (the volume actions wait
    // for the audio tool, and a document not yet written is waited for).
    // A phone that reaches this machine through the relay as it starts gets
    // the first pass's metrics and control documents, not empty ones: such a
    // request waits until the document has been written once, at most
    // `firstPassWaitMs`.
    std::tuple<int, QString, QString> serve(const QString& method, const QString& path, const Query& query);
    static constexpr int firstPassWaitMs = 5000;
    void setFirstPassWait(int ms);
    // Requests through the relay that wait for a first document now.
    int waitingForFirstPass() const;
    // No request waits any longer, now or later (the service is ending).
    void endWaits();
    // The routing of every request: status text, type and body.
    Response respond(const QString& method, const QString& path, const Query& query);

    // A request as it arrived, reduced to its answer's bytes. Volume actions
    // are performed in place (blocking), so this too stays off the main thread.
    QByteArray answerBytes(QByteArrayView request);

    static std::pair<QString, Query> parse(const QString& target);
    // The request line (first non-empty line) split into method and target.
    static std::pair<QString, QString> requestLine(QByteArrayView request);
    static bool sameToken(const QString& given, const QString& expected);
    // A new pairing code; empty when the secure random source fails.
    static QString newToken();
    static QByteArray format(const Response& r);
    static const QString& dashboardPage();

    // The sixteen action names "/action" accepts.
    static const QStringList& actions();

    // Test and benchmark switches: listen on 127.0.0.1 only, and skip the
    // network advertisement. Set before start().
    void setLoopbackOnly(bool on) { m_loopbackOnly = on; }
    bool loopbackOnly() const { return m_loopbackOnly; }
    void setAdvertise(bool on) { m_advertise = on; }

    // The published state; any thread.
    void setMetricsDocument(const QString& json);
    QString metricsDocument() const;
    // The same pass in Prometheus' text format, for a scrape of "/metrics".
    void setExposition(const QString& text);
    // Whether a request's Accept headers ask for Prometheus' text format
    // ("text/plain" with version 0.0.4 or none, not refused with q=0).
    static bool wantsExposition(QByteArrayView request);
    void setControlDocument(const QString& json);
    QString controlDocument() const;
    // Control allowed or not, and the code a request must carry for it; both
    // change together so that a request never sees one without the other.
    void setControl(bool allowed, const QString& code);
    bool controlAllowed() const;
    QString pairingCode() const;
    // Called on the server's thread (or the relay's) for an accepted action.
    void setActionHandler(ActionHandler handler);

private:
    struct Snapshot {
        QString controlJSON;
        bool authorisedFor(const Query& q) const;
        bool allowControl;
        QString token;
        ActionHandler onAction;
    };
    // An answer, or a volume action that must be performed first.
    struct Routed {
        std::optional<Response> response;
        QString audioAction;
        Query params;
    };
    Routed route(const QString& method, const QString& path, const Query& query);
    static Response finishAudio(const QString& action, const Query& params);
    std::optional<QByteArray> answerRequest(QByteArrayView request, const void* ticket);
    QByteArray metricsAnswer();
    QByteArray expositionAnswer();
    // "/phone" and its files, from the page's resources.
    static QByteArray phoneAnswer(QByteArrayView path);

    // Holds a relay request until the document its path names was written
    // once (bounded); other paths, and control requests that will be
    // refused, go on at once.
    void waitForFirstDocument(const QString& path, const Query& query);

    mutable QMutex m_lock;
    QWaitCondition m_written;  // a document was written, or waits end
    QString m_json = QStringLiteral("{}");
    QString m_controlJSON = QStringLiteral("{}");
    bool m_metricsWritten = false;
    bool m_controlWritten = false;
    bool m_noWaits = false;
    int m_waiting = 0;
    int m_firstPassWaitMs = firstPassWaitMs;
    bool m_allowControl = false;
    QString m_token;
    ActionHandler m_onAction;
    std::unique_ptr<HttpLoop> m_loop;
    // Stopped loops whose accepted connections are still being answered.
    std::vector<std::unique_ptr<HttpLoop>> m_retiring;
    std::unique_ptr<QThreadPool> m_audio;
    std::unique_ptr<ServiceAdvert> m_advert;
    // The metrics answer, built once per document and shared by every request.
    QString m_metricsSource;
    QByteArray m_metricsAnswer;
    QString m_exposition;
    QByteArray m_expositionAnswer;
    bool m_loopbackOnly = false;
    bool m_advertise = true;
};
