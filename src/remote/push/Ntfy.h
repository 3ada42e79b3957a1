#pragma once
// Publishing alerts to an ntfy topic: the request one alert becomes, and what
// the topic's answer means to the person who set it up.
//
// An alert is one POST to the topic address ("pushURL"): the alert text as the
// body, the title, priority and tags in ntfy's headers, and the access token
// ("pushToken", optional) as "Authorization: Bearer". The token and the topic
// address are never logged: on ntfy.sh a topic's name is all it takes to read
// it. Redirects are not followed, so the token never goes to another host.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Ntfy {

// How an alert kind shows on the phone: ntfy's priority (1 min, 2 low,
// 3 default, 4 high, 5 urgent) and tags (emoji short codes become emoji).
struct Style {
    int priority = 3;
    QStringList tags;
};
// The table in the README: "sleep", "wake", "battery", "load", "awake" and
// "test"; any other kind gets the default priority and no tags.
Style style(const QString& kind);

// The topic address as usable: http or https, a host, and a topic after it.
// Invalid when `text` is none of that.
QUrl topicUrl(const QString& text);

// The request for one alert to `topic` (a usable address). `title` is sent
// as given, in RFC 2047's encoded form when it is not plain ASCII.
QNetworkRequest request(const QUrl& topic, const QString& token, const QString& kind, const QString& title,
                        double timeout);
// The header value ntfy reads back as `text`.
QByteArray headerText(const QString& text);

// What the topic answered for one alert.
struct Answer {
    enum Kind {
        None,         // nothing sent yet
        Sent,         // 200
        Refused,      // 401 or 403: the token is wrong or missing
        TooMany,      // 429: the server's rate limit
        Unreachable,  // no HTTP answer: no route, refused, name unknown or timed out
        BadAddress,   // the topic address is not usable
        Failed,       // any other status, with the server's own error text
    };
    Kind kind = None;
    int status = 0;
    QString error;  // the server's text for Failed (plain, one line, at most 200 characters)
};
// The answer of a reply: its HTTP status (0 for none) and body.
Answer answerOf(int status, const QByteArray& body);
// The line the Remote page shows under the topic field, in English (the page
// translates it; "{1}" and "{2}" are filled in here).
QString describe(const Answer& answer);

}  // namespace Ntfy
