#include "updater/Fetch.h"

#include "updater/Release.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

Fetch::Fetch(QNetworkAccessManager* nam, const QUrl& url, const QStringList& allowedHosts, QFile* sink,
             QObject* parent)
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
    request.setTransferTimeout(60000);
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
            if (m_sink->write(chunk) != chunk.size()) m_reply->abort();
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
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        finish(false, reply->errorString());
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
    if (m_sink && !m_sink->flush()) {
        finish(false, m_sink->errorString());
        return;
    }
    m_status = status;
    finish(true);
}

void Fetch::finish(bool ok, const QString& error) {
    if (m_done) return;
    m_done = true;
    m_ok = ok;
    m_error = error;
    // Queued, so a caller that awaits `finished` after start() never misses it.
    QMetaObject::invokeMethod(this, &Fetch::finished, Qt::QueuedConnection);
}
