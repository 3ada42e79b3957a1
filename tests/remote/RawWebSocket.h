#pragma once
// WebSocket framing over a plain blocking socket on 127.0.0.1, for tests that
// must hold the socket itself: its receive buffer fixed and small, and
// reading only when the test says so (a phone or relay that stalls).

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawws {

// Small enough that what piles up during a stall is what the other side
// queued, not what this side's kernel took in.
inline constexpr int smallBuffer = 64 * 1024;

inline void setReceiveBuffer(int fd, int bytes) { setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

inline sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A listener whose connections get the small receive buffer; -1 on failure.
inline int listenSmall(quint16* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    setReceiveBuffer(fd, smallBuffer);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

inline int acceptWithin(int listenFd, int ms) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return -1;
    return ::accept(listenFd, nullptr, nullptr);
}

// One end of a WebSocket. A client masks what it sends (with a zero mask,
// which leaves the bytes as they are) and a server does not.
class Peer {
public:
    struct Message {
        int opcode;
        QByteArray payload;
    };

    Peer(int fd, bool client) : m_fd(fd), m_client(client) {}
    ~Peer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    static int connectSmall(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        setReceiveBuffer(fd, smallBuffer);
        const sockaddr_in a = loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    bool clientHandshake(quint16 port, int ms = 10000) {
        write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const QByteArray head = readHead(ms);
        return head.startsWith("HTTP/1.1 101");
    }
    // Reads the request, answers it and gives its path; empty when none came.
    QByteArray serverHandshake(int ms = 10000) {
        const QByteArray head = readHead(ms);
        QByteArray key, path;
        for (const QByteArray& line : head.split('\n')) {
            if (line.startsWith("GET ")) path = line.split(' ').value(1);
            if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
        }
        if (path.isEmpty()) return {};
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        write(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept + "\r\n\r\n");
        return path;
    }

    void send(int opcode, const QByteArray& payload) {
        QByteArray frame(1, char(0x80 | opcode));
        const char mask = m_client ? char(0x80) : char(0);
        const qsizetype n = payload.size();
        if (n < 126) {
            frame.append(char(mask | n));
        } else {
            frame.append(char(mask | 127));
            for (int i = 7; i >= 0; --i) frame.append(char((quint64(n) >> (8 * i)) & 0xff));
        }
        if (m_client) frame.append(QByteArray(4, '\0'));
        write(frame + payload);
    }

    // Reads for `ms`; complete messages go to `messages`.
    void read(int ms) {
        QElapsedTimer clock;
        clock.start();
        do {
            receive(int(std::max<qint64>(0, ms - clock.elapsed())));
            takeMessages();
        } while (clock.elapsed() < ms);
    }

    std::vector<Message> messages;

private:
    void write(const QByteArray& bytes) { ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }
    void receive(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return;
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) m_in.append(buf, n);
    }
    QByteArray readHead(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!m_in.contains("\r\n\r\n") && clock.elapsed() < ms) receive(100);
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) return {};
        const QByteArray head = m_in.left(end);
        m_in.remove(0, end + 4);
        return head;
    }
    void takeMessages() {
        for (;;) {
            if (m_in.size() < 2) return;
            const auto* h = reinterpret_cast<const uchar*>(m_in.constData());
            quint64 len = h[1] & 0x7f;
            qsizetype head = 2;
            if (len == 126) {
                if (m_in.size() < 4) return;
                len = (quint64(h[2]) << 8) | h[3];
                head = 4;
            } else if (len == 127) {
                if (m_in.size() < 10) return;
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | h[2 + i];
                head = 10;
            }
            const bool masked = h[1] & 0x80;
            const qsizetype maskAt = head;
            if (masked) head += 4;
            if (quint64(m_in.size() - head) < len) return;
            QByteArray payload = m_in.mid(head, qsizetype(len));
            if (masked)
                for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ m_in[maskAt + (i & 3)]);
            const int opcode = h[0] & 0x0f;
            const bool fin = h[0] & 0x80;
            m_in.remove(0, head + qsizetype(len));
            if (opcode & 0x8) {  // a control frame, possibly between fragments
                messages.push_back({opcode, payload});
                continue;
            }
            if (opcode != 0) m_opcode = opcode;
            m_message += payload;
            if (fin) messages.push_back({std::exchange(m_opcode, 0), std::exchange(m_message, {})});
        }
    }

    int m_fd;
    bool m_client;
    QByteArray m_in, m_message;
    int m_opcode = 0;
};

}  // namespace rawws
