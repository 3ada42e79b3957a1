#include "FuzzTargets.h"

#include "platform/Crypto.h"
#include "platform/InputEvent.h"
#include "remote/http/HttpLoop.h"
#include "remote/http/RemoteActions.h"
#include "remote/http/RemoteServer.h"
#include "remote/relay/WsFrameReader.h"
#include "remote/relay/RelayApi.h"
#include "relayserver/RelayWire.h"

#include <QJsonDocument>
#include <QList>
#include <QJsonObject>
#include <cmath>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const QString kCode = QStringLiteral("fuzz-code-0123456789abcdefghijkl");

// One server for every input: control allowed with a known code, actions
// recorded nowhere, and an audio tool that answers from memory.
RemoteServer& server() {
    static RemoteServer* s = [] {
        RemoteActions::Hooks h;
        h.pactl = [](const QStringList& args) -> QString {
            if (args.value(0) == QLatin1String("get-sink-volume"))
                return QStringLiteral("Volume: mono: 1 / 40% / 0 dB");
            if (args.value(0) == QLatin1String("get-sink-mute")) return QStringLiteral("Mute: no");
            return {};
        };
        h.suspend = [] {};
        h.lock = [] {};
        h.launch = [](const QStringList&) {};
        RemoteActions::setHooks(h);
        auto* server = new RemoteServer();
        server->setControl(true, kCode);
        server->setMetricsDocument(QStringLiteral("{\"cpu\":0.5}"));
        server->setExposition(
            QStringLiteral("# HELP vorla_cpu_usage_ratio x\n# TYPE vorla_cpu_usage_ratio gauge\n"
                           "vorla_cpu_usage_ratio 0.5\n"));
        server->setActionHandler([](const QString&, const QMap<QString, QString>&) {});
        return server;
    }();
    return *s;
}

}  // namespace

namespace Fuzz {

int httpRequest(const uint8_t* data, size_t size) {
    const QByteArray request(reinterpret_cast<const char*>(data), qsizetype(std::min<size_t>(size, 8192)));
    const QByteArray answer = server().answerBytes(request);
    check(answer.startsWith("HTTP/1.1 "));
    const qsizetype end = answer.indexOf("\r\n\r\n");
    check(end > 0);
    const qsizetype len = answer.indexOf("Content-Length: ");
    check(len > 0 && len < end);
    const qsizetype lineEnd = answer.indexOf("\r\n", len);
    check(answer.mid(len + 16, lineEnd - len - 16).toLongLong() == answer.size() - end - 4);
    // The routing agrees with itself when reached through the parsed request;
    // only "/metrics" with Accept asking for it answers the exposition.
    const auto [method, target] = RemoteServer::requestLine(request);
    const auto [path, query] = RemoteServer::parse(target);
    const auto [status, type, body] = server().serve(method, path, query);
    check(status >= 200 && status < 600);
    const bool exposition = answer.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n");
    check(!exposition || (path == QLatin1String("/metrics") && RemoteServer::wantsExposition(request)));
    check(exposition || answer.endsWith(body.toUtf8()));
    // The reader's end of a request: once complete, more bytes keep it complete.
    if (HttpLoop::requestComplete(request)) check(HttpLoop::requestComplete(request + "x\r\n"));
    return 0;
}

int screenOpen(const uint8_t* data, size_t size) {
    static const ScreenCrypto crypto(kCode);
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Raw bytes: almost never authentic, and never a crash.
    crypto.open(input, ScreenCrypto::Dir::phone);
    if (size < 1 + 8 + ScreenCrypto::nonceSize) return 0;
    // Sealed first, so the contents get past the tag and reach the checks behind it.
    const quint8 kindByte = quint8(data[0]);
    const bool fromPhone = kindByte & 0x80;
    const auto dir = fromPhone ? ScreenCrypto::Dir::phone : ScreenCrypto::Dir::mac;
    quint64 seq = 0;
    for (int i = 0; i < 8; ++i) seq = (seq << 8) | data[1 + i];
    const QByteArray nonce = input.mid(9, ScreenCrypto::nonceSize);
    const QByteArray rest = input.mid(9 + ScreenCrypto::nonceSize);
    const int kind = kindByte & 0x7f;
    if (kind >= 1 && kind <= 8) {
        const QByteArray box = crypto.sealWithNonce(ScreenCrypto::Kind(kind), seq, rest, dir, nonce);
        check(!box.isEmpty());
        const auto opened = crypto.open(box, dir);
        check(opened.has_value());
        check(int(opened->kind) == kind && opened->seq == seq && opened->payload == rest);
        check(!crypto.open(box, fromPhone ? ScreenCrypto::Dir::mac : ScreenCrypto::Dir::phone));
        QByteArray flipped = box;
        flipped[flipped.size() - 1 - qsizetype(seq % quint64(flipped.size()))] ^= 0x01;
        check(!crypto.open(flipped, dir));
    } else {
        // A plaintext of any shape, authentic: the format checks decide.
        const QByteArray box = crypto.sealPlain(rest, dir, nonce);
        crypto.open(box, dir);
    }
    return 0;
}

int controlEvent(const uint8_t* data, size_t size) {
    const auto e = InputEvent::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!e) return 0;
    check(e->x >= 0 && e->x <= 1 && e->y >= 0 && e->y <= 1);
    check(e->clicks >= 1 && e->clicks <= 3);
    check(std::isfinite(e->dx) && std::isfinite(e->dy));
    check(e->key.isEmpty() || InputEvent::keyNames().contains(e->key));
    check(e->text.size() <= InputEvent::maxTextChars * InputEvent::maxCharUnits);
    check((e->modifiers & ~15) == 0);
    return 0;
}

int relayRequest(const uint8_t* data, size_t size) {
    const QByteArray payload(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto request = RelayApi::parse(payload);
    const auto answer = RelayApi::answer(
        payload,
        [](const QString& m, const QString& p, const QMap<QString, QString>& q) { return server().serve(m, p, q); });
    check(request.has_value() == answer.has_value());
    if (!answer) return 0;
    check(request->path.startsWith(u'/') && request->path.size() <= 199);
    const QJsonObject o = QJsonDocument::fromJson(*answer).object();
    check(o.value(QStringLiteral("id")).toDouble() == double(request->id));
    check(o.value(QStringLiteral("s")).isDouble() && o.value(QStringLiteral("b")).isString());
    return 0;
}

int relayFrames(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets the message limit, small enough for inputs to reach it.
    const qint64 limit = 1 + qint64(data[0]) * 4;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(std::min<size_t>(size - 1, 4096)));
    using Event = WsFrameReader::Event;
    auto decode = [&](qsizetype chunk) {
        WsFrameReader reader(limit);
        QList<Event> out;
        for (qsizetype at = 0; at < input.size(); at += chunk) {
            reader.append(input.mid(at, chunk));
            while (auto e = reader.next()) out << *e;
            check(reader.buffered() <= input.size());
        }
        return out;
    };
    const QList<Event> whole = decode(std::max<qsizetype>(1, input.size()));
    // However the network splits the bytes, the same events.
    check(decode(1) == whole);
    check(decode(3) == whole);
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const Event& e = whole[i];
        const bool last = i == whole.size() - 1;
        switch (e.kind) {
        case Event::Kind::text:
        case Event::Kind::binary: check(e.payload.size() <= limit && !e.code); break;
        case Event::Kind::ping:
        case Event::Kind::pong: check(e.payload.size() <= WsFrameReader::controlLimit && !e.code); break;
        case Event::Kind::close:
            check(last && e.payload.size() <= WsFrameReader::controlLimit - 2 && (e.code || e.payload.isEmpty()));
            break;
        case Event::Kind::error:
            check(last && e.payload.isEmpty() &&
                  (e.code == WsFrameReader::protocolError || e.code == WsFrameReader::tooBig));
            break;
        }
    }
    return 0;
}

int relayServer(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(std::min<size_t>(size - 1, 16384)));

    // The same bytes as a request head.
    RelayWire::RequestHead head;
    qsizetype length = -1;
    const RelayWire::Parse parse = RelayWire::parseHead(input, head, length);
    if (parse == RelayWire::Parse::done) {
        check(length >= 4 && length <= input.size() && length <= RelayWire::kLongestHead);
        check(head.path.startsWith('/') && !head.path.contains('?'));
        check(!head.websocket || (head.key.size() == 24 && head.method == "GET"));
        check(!(head.websocket && head.brokenUpgrade));
        for (const char* name : {"pair", "key"}) (void)RelayWire::queryValue(head.query, name);
        (void)RelayWire::lastForwarded(head.forwardedFor);
    } else if (parse == RelayWire::Parse::more) {
        check(input.size() < RelayWire::kLongestHead && !input.contains("\r\n\r\n"));
    }

    // ... and as a client's frames. The first byte sets the message limit.
    const qint64 limit = 1 + qint64(data[0]) * 4;
    using Frame = RelayWire::ClientFrames::Frame;
    auto decode = [&](qsizetype chunk) {
        RelayWire::ClientFrames frames(limit);
        QList<Frame> out;
        for (qsizetype at = 0; at < input.size(); at += chunk) {
            frames.append(input.mid(at, chunk));
            while (auto f = frames.next()) out << *f;
            check(frames.buffered() <= input.size());
        }
        return out;
    };
    const QList<Frame> whole = decode(std::max<qsizetype>(1, input.size()));
    const auto same = [](const QList<Frame>& a, const QList<Frame>& b) {
        if (a.size() != b.size()) return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].kind != b[i].kind || a[i].opcode != b[i].opcode || a[i].message != b[i].message ||
                a[i].fin != b[i].fin || a[i].payload != b[i].payload || a[i].code != b[i].code)
                return false;
        return true;
    };
    // However the network splits the bytes, the same frames.
    check(same(decode(1), whole));
    check(same(decode(5), whole));
    qint64 message = 0;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const Frame& f = whole[i];
        const bool last = i == whole.size() - 1;
        switch (f.kind) {
        case Frame::Kind::data:
            check(f.message == 1 || f.message == 2);
            message = (f.opcode == 0 ? message : 0) + f.payload.size();
            check(message <= limit);
            break;
        case Frame::Kind::ping:
        case Frame::Kind::pong: check(f.payload.size() <= 125); break;
        case Frame::Kind::close:
            check(last && f.payload.size() <= 123 && (!f.code || RelayWire::sendableCloseCode(*f.code)));
            break;
        case Frame::Kind::error:
            check(last &&
                  (f.code == RelayWire::ClientFrames::protocolError || f.code == RelayWire::ClientFrames::tooBig));
            break;
        }
        // What the relay sends on is a frame a client reads back whole.
        const QByteArray out = RelayWire::serverFrame(f.opcode, f.fin, f.payload);
        check(out.endsWith(f.payload));
    }
    return 0;
}

}  // namespace Fuzz
