#include "updater/Fetch.h"

#include "updater/Release.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

Fetch::Fetch(QNetworkAccessManager* nam, const QUrl& url, const QStringList& allowedHosts, QFile* sink, QObject* parent)
    : QObject(parent), m_nam(nam), m_url(url), m_hosts(allowedHosts), m_sink(sink) {}

void Fetch::start() {
    if (!DownloadHosts::allowed(m_url, m_hosts)) {
        finish(false, QStringLiteral("Unexpected download host."));
        return;
    }
    get(m_url);
}

void Fetch::get(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_silenceMs);
    m_reply = m_nam->get(request);
    m_received = 0;
    if (m_sink) {
        m_sink->resize(0);
        m_sink->seek(0);
    }
    m_body.clear();
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        const QByteArray chunk = m_reply->readAll();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400) return;  // a redirect's own body is not the file
        m_received += chunk.size();
        if (m_received > maxBytes) {
            m_reply->abort();
            return;
        }
        if (m_sink) {
            // A short write (the disk filled up midway) is retried, so the
            // failing write reports why.
            qint64 done = 0;
            while (done < chunk.size()) {
                const qint64 n = m_sink->write(chunk.constData() + done, chunk.size() - done);
                if (n <= 0) break;
                done += n;
            }
            if (done != chunk.size()) {
                m_writeError = m_sink->errorString();
                m_reply->abort();
            }
        } else {
            m_body += chunk;
        }
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 done, qint64 total) {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // At the end Qt reports a total even for an answer that announced none: only an announced length counts.
        const bool announced = m_reply->header(QNetworkRequest::ContentLengthHeader).isValid();
        if (announced && total > 0 && !(status >= 300 && status < 400)) emit progress(double(done) / double(total));
    });
    connect(m_reply, &QNetworkReply::finished, this, &Fetch::onFinished);
}

void Fetch::onFinished() {
    QNetworkReply* reply = m_reply.data();
    if (!reply) return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_received > maxBytes) {
        finish(false, QStringLiteral("The download is larger than any update package."));
        return;
    }
    if (!m_writeError.isEmpty()) {
        finish(false, writeErrorText(m_writeError));
        return;
    }
    // An answer with an error status is still an answer (it fails later, at the
    // checksum); a connection that broke, timed out or was refused is not.
    const QNetworkReply::NetworkError error = reply->error();
    const bool transportFailed =
        error != QNetworkReply::NoError &&
        (status == 0 || error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure);
    if (transportFailed) {
        finish(false,
               timedOut(reply) ? QStringLiteral("The download host did not answer in time.") : reply->errorString());
        return;
    }
    if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
        const QUrl next = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (++m_hops > maxRedirects) {
            finish(false, QStringLiteral("Too many redirects."));
            return;
        }
        if (!DownloadHosts::allowed(next, m_hosts)) {
            finish(false, QStringLiteral("Unexpected download host."));
            return;
        }
        get(next);
        return;
    }
    // A body that ends before its announced length is a broken transfer, not
    // a file, whether or not the protocol underneath said so. (A compressed
    // body is counted after decompression: no comparison.)
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const bool counted = !(status >= 300 && status < 400);  // a redirect's own body is not counted
    if (counted && announced.isValid() && (encoding.isEmpty() || encoding == "identity") &&
        announced.toLongLong() != m_received) {
        finish(false,
               QStringLiteral("The download ended after %1 of %2 bytes.").arg(m_received).arg(announced.toLongLong()));
        return;
    }
    if (m_sink && !m_sink->flush()) {
        finish(false, writeErrorText(m_sink->errorString()));
        return;
    }
    m_status = status;
    finish(true);
}

bool Fetch::timedOut(const QNetworkReply* reply) {
    // Fetch aborts a reply itself only for the size limit and a failed write,
    // both told apart before this is asked.
    return reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError;
}

QString Fetch::writeErrorText(const QString& reason) const {
    return QStringLiteral("Could not save the download to %1: %2").arg(m_sink ? m_sink->fileName() : QString(), reason);
}

void Fetch::finish(bool ok, const QString& error) {
    if (m_done) return;
    m_done = true;
    m_ok = ok;
    m_error = error;
    // Queued, so a caller that awaits `finished` after start() never misses it.
    QMetaObject::invokeMethod(this, &Fetch::finished, Qt::QueuedConnection);
}
