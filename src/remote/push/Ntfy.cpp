#include "remote/push/Ntfy.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace Ntfy {

Style style(const QString& kind) {
    // Kind, priority, tags. The same table is in the README.
    static const QHash<QString, Style> table = {
        {QStringLiteral("sleep"), {2, {QStringLiteral("zzz")}}},
        {QStringLiteral("wake"), {2, {QStringLiteral("sunrise")}}},
        {QStringLiteral("battery"), {4, {QStringLiteral("battery"), QStringLiteral("warning")}}},
        {QStringLiteral("load"), {4, {QStringLiteral("fire"), QStringLiteral("warning")}}},
        {QStringLiteral("awake"), {3, {QStringLiteral("hourglass")}}},
        {QStringLiteral("test"), {3, {QStringLiteral("bell")}}},
    };
    return table.value(kind, Style{});
}

QUrl topicUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return {};
    // A topic is the last part of the path; the server's root is not one.
    const QString path = url.path();
    if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return {};
    if (url.hasQuery() || url.hasFragment()) return {};
    return url;
}

QByteArray headerText(const QString& text) {
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii) return text.toLatin1();
    // RFC 2047: ntfy decodes it back to UTF-8. Control characters never reach a header.
    QString clean;
    for (QChar c : text) clean += c.unicode() < 0x20 || c.unicode() == 0x7f ? QChar(QLatin1Char(' ')) : c;
    return "=?UTF-8?B?" + clean.toUtf8().toBase64() + "?=";
}

QNetworkRequest request(const QUrl& topic, const QString& token, const QString& kind, const QString& title,
                        double timeout) {
    QNetworkRequest r(topic);
    const Style s = style(kind);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
    r.setRawHeader("Title", headerText(title));
    r.setRawHeader("Priority", QByteArray::number(s.priority));
    if (!s.tags.isEmpty()) r.setRawHeader("Tags", s.tags.join(QLatin1Char(',')).toLatin1());
    if (!token.isEmpty()) r.setRawHeader("Authorization", "Bearer " + headerText(token.trimmed()));
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setTransferTimeout(int(timeout * 1000));
    return r;
}

Answer answerOf(int status, const QByteArray& body) {
    Answer a;
    a.status = status;
    if (status == 0) {
        a.kind = Answer::Unreachable;
    } else if (status == 200) {
        a.kind = Answer::Sent;
    } else if (status == 401 || status == 403) {
        a.kind = Answer::Refused;
    } else if (status == 429) {
        a.kind = Answer::TooMany;
    } else {
        a.kind = Answer::Failed;
        // ntfy answers {"code":40001,"http":400,"error":"…","link":"…"}; a
        // proxy in front of it may answer anything.
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        QString text = o.value(QStringLiteral("error")).toString();
        if (text.isEmpty() && !body.trimmed().startsWith('<')) text = QString::fromUtf8(body.left(4096));
        text = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        QString plain;
        for (QChar c : text) plain += c.isPrint() ? c : QChar(QLatin1Char(' '));
        a.error = plain.left(200);
    }
    return a;
}

QString describe(const Answer& a) {
    switch (a.kind) {
    case Answer::None: return {};
    case Answer::Sent: return QStringLiteral("The topic took the last alert.");
    case Answer::Refused:
        return QStringLiteral("The topic refused the last alert ({1}): check the access token.")
            .replace(QStringLiteral("{1}"), QString::number(a.status));
    case Answer::TooMany:
        return QStringLiteral("The topic refused the last alert (429): too many alerts, wait a while.");
    case Answer::Unreachable: return QStringLiteral("The last alert could not reach the topic's server.");
    case Answer::BadAddress:
        return QStringLiteral("The topic address must start with https:// or http:// and end with the topic name.");
    case Answer::Failed:
        if (a.error.isEmpty())
            return QStringLiteral("The topic answered {1}.").replace(QStringLiteral("{1}"), QString::number(a.status));
        return QStringLiteral("The topic answered {1}: {2}")
            .replace(QStringLiteral("{1}"), QString::number(a.status))
            .replace(QStringLiteral("{2}"), a.error);
    }
    return {};
}

}  // namespace Ntfy
