#include "remote/http/RemoteServer.h"

#include "platform/Crypto.h"
#include "metrics/Exposition.h"
#include "platform/Log.h"
#include "remote/http/HttpLoop.h"
#include "remote/http/RemoteActions.h"
#include "remote/http/ServiceAdvert.h"
#include "remote/phone/PhonePage.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>

namespace {

const QString kForbidden = QStringLiteral(R"({"ok":false,"error":"Remote control is off"})");
const QString kJson = QStringLiteral("application/json");

// Splits at `sep`, leaving out empty pieces; at most `maxSplits` splits are
// made among the non-empty pieces, the rest stays whole.
QList<QStringView> splitPieces(QStringView s, QChar sep, int maxSplits = -1) {
    QList<QStringView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != sep) continue;
        if (i > start) {
            out << s.mid(start, i - start);
            if (maxSplits >= 0 && out.size() == maxSplits) {
                start = i + 1;
                if (start < s.size()) out << s.mid(start);
                return out;
            }
        }
        start = i + 1;
    }
    if (start < s.size()) out << s.mid(start);
    return out;
}

int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Percent-escapes decoded; none when an escape is broken or the decoded
// bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView s) {
    if (!s.contains(u'%')) return s.toString();
    QByteArray bytes;
    bytes.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'%') {
            qsizetype end = s.indexOf(u'%', i);
            if (end < 0) end = s.size();
            bytes += s.mid(i, end - i).toUtf8();
            i = end - 1;
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += char(hi * 16 + lo);
        i += 2;
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError()) return std::nullopt;
    return text;
}

QString fromUtf8Lossy(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

// The request line: the first line that is not empty, a line ending at LF with
// any CR right before it dropped (clients that send a bare LF are answered
// too, and their line end never reaches the code in the query); all of the
// rest when no LF follows.
QByteArrayView firstLine(QByteArrayView request) {
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = request.indexOf('\n', start);
        if (end < 0) return request.sliced(start);
        QByteArrayView line = request.sliced(start, end - start);
        if (line.endsWith('\r')) line.chop(1);
        if (!line.isEmpty()) return line;
        start = end + 1;
    }
}

}  // namespace

RemoteServer::RemoteServer() : m_audio(std::make_unique<QThreadPool>()) {
    // The volume actions wait for the audio tool; two at a time is plenty.
    m_audio->setMaxThreadCount(2);
}

RemoteServer::~RemoteServer() {
    m_advert.reset();
    m_loop.reset();
    m_retiring.clear();
    m_audio->waitForDone(3000);
}

const QStringList& RemoteServer::actions() {
    static const QStringList names{"sleep",         "lock",         "mute",      "volume.up",
                                   "volume.down",   "volume.set",   "app.open",  "awake.start",
                                   "awake.stop",    "awake.extend", "dev.pause", "dev.resume",
                                   "dev.hibernate", "dev.wake",     "dev.quit",  "dev.resumeAll"};
    return names;
}

bool RemoteServer::start(int port) {
    stop();
    if (port < 1 || port > 65535) {
        qCWarning(lcRemote) << "remote port out of range:" << port;
        return false;
    }
    auto loop = std::make_unique<HttpLoop>(
        [this](QByteArrayView request, const HttpLoop::Ticket& later) { return answerRequest(request, &later); });
    if (!loop->listen(port, m_loopbackOnly)) {
        qCWarning(lcRemote) << "cannot listen on port" << port;
        return false;
    }
    m_loop = std::move(loop);
    if (m_advertise) m_advert = ServiceAdvert::publish(QStringLiteral("_vorla._tcp"), m_loop->port());
    return true;
}

void RemoteServer::stop() {
    m_advert.reset();
    if (!m_loop) return;
    // New connections are refused from now on; those already accepted still
    // get their answer, and the loop is let go when the last one is done.
    HttpLoop* loop = m_loop.get();
    loop->stopListening([this, loop] {
        QMetaObject::invokeMethod(
            this,
            [this, loop] {
                std::erase_if(m_retiring, [loop](const std::unique_ptr<HttpLoop>& l) { return l.get() == loop; });
            },
            Qt::QueuedConnection);
    });
    m_retiring.push_back(std::move(m_loop));
}

bool RemoteServer::hasListener() const { return m_loop != nullptr; }

int RemoteServer::port() const { return m_loop ? m_loop->port() : 0; }

void RemoteServer::setMetricsDocument(const QString& json) {
    QMutexLocker guard(&m_lock);
    m_json = json;
    m_metricsWritten = true;
    m_written.wakeAll();
}

void RemoteServer::setExposition(const QString& text) {
    QMutexLocker guard(&m_lock);
    m_exposition = text;
    m_expositionAnswer.clear();
}

QByteArray RemoteServer::expositionAnswer() {
    QMutexLocker guard(&m_lock);
    if (m_expositionAnswer.isEmpty())
        m_expositionAnswer =
            format({QStringLiteral("200 OK"), QString::fromLatin1(Exposition::contentType), m_exposition});
    return m_expositionAnswer;
}

bool RemoteServer::wantsExposition(QByteArrayView request) {
    // The header lines after the request line, up to the empty line.
    const QByteArrayView first = firstLine(request);
    qsizetype at = request.indexOf('\n', first.data() - request.data());
    while (at >= 0 && at + 1 < request.size()) {
        const qsizetype start = at + 1;
        qsizetype end = request.indexOf('\n', start);
        QByteArrayView line = request.sliced(start, (end < 0 ? request.size() : end) - start);
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) break;
        at = end;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.first(colon).trimmed().compare("accept", Qt::CaseInsensitive) != 0) continue;
        // Media ranges: "type/subtype;param=value;q=0.5, ..."
        for (const QByteArray& range : line.sliced(colon + 1).toByteArray().split(',')) {
            const QList<QByteArray> parts = range.split(';');
            if (parts[0].trimmed().toLower() != "text/plain") continue;
            bool refused = false, otherVersion = false;
            for (qsizetype i = 1; i < parts.size(); ++i) {
                const QByteArray p = parts[i].trimmed().toLower();
                if (p.startsWith("q=")) refused = p.mid(2).toDouble() <= 0;
                if (p.startsWith("version=")) otherVersion = p.mid(8) != "0.0.4";
            }
            if (!refused && !otherVersion) return true;
        }
    }
    return false;
}

QString RemoteServer::metricsDocument() const {
    QMutexLocker guard(&m_lock);
    return m_json;
}

void RemoteServer::setControlDocument(const QString& json) {
    QMutexLocker guard(&m_lock);
    m_controlJSON = json;
    m_controlWritten = true;
    m_written.wakeAll();
}

void RemoteServer::setFirstPassWait(int ms) {
    QMutexLocker guard(&m_lock);
    m_firstPassWaitMs = ms;
}

int RemoteServer::waitingForFirstPass() const {
    QMutexLocker guard(&m_lock);
    return m_waiting;
}

void RemoteServer::endWaits() {
    QMutexLocker guard(&m_lock);
    m_noWaits = true;
    m_written.wakeAll();
}

void RemoteServer::waitForFirstDocument(const QString& path, const Query& query) {
    const bool metrics = path.startsWith(QLatin1String("/metrics"));
    if (!metrics && path != QLatin1String("/control.json")) return;
    QMutexLocker guard(&m_lock);
    // A refused request is refused at once.
    if (!metrics && !(m_allowControl && sameToken(query.value(QStringLiteral("t")), m_token))) return;
    const bool& written = metrics ? m_metricsWritten : m_controlWritten;
    if (written || m_noWaits) return;
    ++m_waiting;
    QDeadlineTimer deadline(m_firstPassWaitMs);
    while (!written && !m_noWaits && m_written.wait(&m_lock, deadline)) {}
    --m_waiting;
    if (!written) qCDebug(lcRemote) << "no first pass in time for" << path << "through the relay";
}

QString RemoteServer::controlDocument() const {
    QMutexLocker guard(&m_lock);
    return m_controlJSON;
}

void RemoteServer::setControl(bool allowed, const QString& code) {
    QMutexLocker guard(&m_lock);
    m_allowControl = allowed;
    m_token = code;
}

bool RemoteServer::controlAllowed() const {
    QMutexLocker guard(&m_lock);
    return m_allowControl;
}

QString RemoteServer::pairingCode() const {
    QMutexLocker guard(&m_lock);
    return m_token;
}

void RemoteServer::setActionHandler(ActionHandler handler) {
    QMutexLocker guard(&m_lock);
    m_onAction = std::move(handler);
}

bool RemoteServer::sameToken(const QString& given, const QString& expected) {
    const QByteArray a = given.toUtf8(), b = expected.toUtf8();
    if (b.isEmpty() || a.size() != b.size()) return false;
    unsigned char acc = 0;
    for (qsizetype i = 0; i < b.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
    return acc == 0;
}

QString RemoteServer::newToken() { return Crypto::newToken().value_or(QString()); }

std::pair<QString, RemoteServer::Query> RemoteServer::parse(const QString& target) {
    const auto parts = splitPieces(target, u'?', 1);
    std::pair<QString, Query> out;
    out.first = parts.isEmpty() ? QStringLiteral("/") : parts[0].toString();
    if (parts.size() < 2) return out;
    for (QStringView pair : splitPieces(parts[1], u'&')) {
        const auto kv = splitPieces(pair, u'=', 1);
        if (kv.isEmpty()) continue;  // "=" alone: neither key nor value
        const QString key = percentDecoded(kv[0]).value_or(kv[0].toString());
        QString value;
        if (kv.size() > 1) {
            QString plus = kv[1].toString();
            plus.replace(u'+', u' ');
            value = percentDecoded(plus).value_or(QString());
        }
        out.second.insert(key, value);
    }
    return out;
}

std::pair<QString, QString> RemoteServer::requestLine(QByteArrayView request) {
    const QByteArrayView line = firstLine(request);
    const QString text = fromUtf8Lossy(line);
    const auto pieces = splitPieces(text, u' ');
    if (pieces.isEmpty()) return {QStringLiteral("GET"), QStringLiteral("/")};
    if (pieces.size() == 1) return {pieces[0].toString(), QStringLiteral("/")};
    return {pieces[0].toString(), pieces[1].toString()};
}

QByteArray RemoteServer::format(const Response& r) {
    const QByteArray body = r.body.toUtf8();
    QByteArray out;
    out.reserve(body.size() + 200);
    out += "HTTP/1.1 ";
    out += r.status.toUtf8();
    out += "\r\nContent-Type: ";
    out += r.type.toUtf8();
    out += "\r\nContent-Length: ";
    out += QByteArray::number(body.size());
    out += "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

bool RemoteServer::Snapshot::authorisedFor(const Query& q) const {
    return allowControl && sameToken(q.value(QStringLiteral("t")), token);
}

RemoteServer::Routed RemoteServer::route(const QString& method, const QString& path, const Query& query) {
    Routed out;
    if (path.startsWith(QLatin1String("/metrics"))) {
        out.response = Response{QStringLiteral("200 OK"), kJson, metricsDocument()};
        return out;
    }
    if (path != QLatin1String("/control.json") && path != QLatin1String("/action")) {
        out.response = Response{QStringLiteral("200 OK"), QStringLiteral("text/html; charset=utf-8"), dashboardPage()};
        return out;
    }
    Snapshot snap;
    {
        QMutexLocker guard(&m_lock);
        snap = Snapshot{m_controlJSON, m_allowControl, m_token, m_onAction};
    }
    if (path == QLatin1String("/control.json")) {
        out.response = snap.authorisedFor(query) ? Response{QStringLiteral("200 OK"), kJson, snap.controlJSON}
                                                 : Response{QStringLiteral("403 Forbidden"), kJson, kForbidden};
        return out;
    }
    if (method != QLatin1String("POST")) {
        out.response = Response{QStringLiteral("405 Method Not Allowed"), kJson,
                                QStringLiteral(R"({"ok":false,"error":"Use POST"})")};
        return out;
    }
    if (!snap.authorisedFor(query)) {
        out.response = Response{QStringLiteral("403 Forbidden"), kJson, kForbidden};
        return out;
    }
    const QString action = query.value(QStringLiteral("a"));
    if (!actions().contains(action)) {
        out.response = Response{QStringLiteral("400 Bad Request"), kJson,
                                QStringLiteral(R"({"ok":false,"error":"Unknown action"})")};
        return out;
    }
    Query params = query;
    params.remove(QStringLiteral("t"));
    params.remove(QStringLiteral("a"));
    if (RemoteActions::isAudio(action)) {
        out.audioAction = action;
        out.params = params;
        return out;
    }
    if (snap.onAction) snap.onAction(action, params);
    out.response = Response{QStringLiteral("200 OK"), kJson, QStringLiteral(R"({"ok":true})")};
    return out;
}

RemoteServer::Response RemoteServer::finishAudio(const QString& action, const Query& params) {
    return Response{QStringLiteral("200 OK"), kJson, RemoteActions::performAudio(action, params)};
}

RemoteServer::Response RemoteServer::respond(const QString& method, const QString& path, const Query& query) {
    Routed r = route(method, path, query);
    if (r.response) return *r.response;
    return finishAudio(r.audioAction, r.params);
}

std::tuple<int, QString, QString> RemoteServer::serve(const QString& method, const QString& path, const Query& query) {
    waitForFirstDocument(path, query);
    const Response r = respond(method, path, query);
    bool ok = false;
    const int code = r.status.left(3).toInt(&ok);
    return {ok && r.status.size() >= 3 ? code : 500, r.type, r.body};
}

QByteArray RemoteServer::metricsAnswer() {
    QMutexLocker guard(&m_lock);
    // Rebuilt only when the document changed; every request shares the bytes.
    if (m_metricsAnswer.isEmpty() || !m_json.isSharedWith(m_metricsSource)) {
        m_metricsSource = m_json;
        m_metricsAnswer = format({QStringLiteral("200 OK"), kJson, m_json});
    }
    return m_metricsAnswer;
}

std::optional<QByteArray> RemoteServer::answerRequest(QByteArrayView request, const void* ticket) {
    // Most requests are for the metrics or the page: answered from shared
    // bytes without building any text.
    const QByteArrayView line = firstLine(request);
    QByteArrayView method, target;
    {
        qsizetype i = 0;
        auto piece = [&]() {
            while (i < line.size() && line[i] == ' ') ++i;
            const qsizetype s = i;
            while (i < line.size() && line[i] != ' ') ++i;
            return line.sliced(s, i - s);
        };
        method = piece();
        target = piece();
    }
    QByteArrayView path = target;
    while (path.startsWith('?')) path = path.sliced(1);
    if (const qsizetype q = path.indexOf('?'); q >= 0) path = path.first(q);
    if (target.isEmpty() || path.isEmpty()) path = "/";
    static const QByteArray page =
        format({QStringLiteral("200 OK"), QStringLiteral("text/html; charset=utf-8"), dashboardPage()});
    if (path == "/metrics" && wantsExposition(request)) return expositionAnswer();
    if (path.startsWith("/metrics")) return metricsAnswer();
    if (PhonePage::owns(path)) return phoneAnswer(path);
    if (path != "/control.json" && path != "/action") return page;

    const auto [m, t] = requestLine(request);
    const auto [p, query] = parse(t);
    Routed r = route(m, p, query);
    if (r.response) return format(*r.response);
    if (!ticket) return format(finishAudio(r.audioAction, r.params));
    // The volume tool may take its time: the network thread goes on serving.
    const HttpLoop::Ticket later = *static_cast<const HttpLoop::Ticket*>(ticket);
    m_audio->start(
        [later, action = r.audioAction, params = r.params] { later.finish(format(finishAudio(action, params))); });
    return std::nullopt;
}

QByteArray RemoteServer::phoneAnswer(QByteArrayView path) {
    // The page's files are bytes as built in, served as they are.
    const std::optional<PhonePage::Asset> asset = PhonePage::find(path);
    QByteArray out;
    if (!asset) {
        out =
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\nNot found\n";
        return out;
    }
    out.reserve(asset->body.size() + 200);
    out += "HTTP/1.1 200 OK\r\nContent-Type: ";
    out += asset->type;
    out += "\r\nContent-Length: ";
    out += QByteArray::number(asset->body.size());
    // The page never carries the pairing code: it reads it from the
    // address's fragment, which a browser does not send.
    out += "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    out += asset->body;
    return out;
}

QByteArray RemoteServer::answerBytes(QByteArrayView request) { return *answerRequest(request, nullptr); }
