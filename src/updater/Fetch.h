#pragma once
// One GET that follows redirects itself, so every hop can be checked against
// the allowed download hosts before anything is fetched from it. The body
// goes to a file (the package) or to memory (the checksum). A broken
// connection, a body shorter than its announced length and a failed write are
// failures with their own description; an answer with an error status is not.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

class Fetch : public QObject {
    Q_OBJECT
public:
    // `sink` null: the body is kept in body().
    Fetch(QNetworkAccessManager* nam, const QUrl& url, const QStringList& allowedHosts, QFile* sink = nullptr,
          QObject* parent = nullptr);

    void start();
    // How long the host may stay silent before the transfer gives up.
    void setSilenceLimit(int ms) { m_silenceMs = ms; }
    static constexpr int defaultSilenceMs = 60000;
    // The reply gave up because its host stayed silent: Qt reports that as
    // "Operation canceled", though nobody cancelled anything.
    static bool timedOut(const QNetworkReply* reply);
    bool ok() const { return m_ok; }
    int status() const { return m_status; }
    QString error() const { return m_error; }
    const QByteArray& body() const { return m_body; }

    static constexpr int maxRedirects = 10;
    // Nothing this large is a Vorla package.
    static constexpr qint64 maxBytes = 256LL * 1024 * 1024;

signals:
    // Only when the length is announced.
    void progress(double fraction);
    void finished();

private:
    void get(const QUrl& url);
    void onFinished();
    void finish(bool ok, const QString& error = QString());
    QString writeErrorText(const QString& reason) const;

    QNetworkAccessManager* m_nam;
    QUrl m_url;
    QStringList m_hosts;
    QFile* m_sink;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    qint64 m_received = 0;
    int m_hops = 0;
    int m_silenceMs = defaultSilenceMs;
    int m_status = 0;
    bool m_ok = false;
    bool m_done = false;
    QString m_error;
    QString m_writeError;
};
