#pragma once
// Starting the remote server on a free loopback port, and talking to it the
// way curl would. Tests never use the default port and never leave 127.0.0.1.

#include "remote/http/RemoteServer.h"

#include <QByteArray>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remotetest {

// A port the kernel has just handed out and taken back.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Port 0 is refused by design, so pick a free port (and retry if another
// test took it in between).
inline bool startOnFreePort(RemoteServer& server) {
    server.setLoopbackOnly(true);
    server.setAdvertise(false);
    for (int i = 0; i < 20; ++i)
        if (server.start(freePort())) return true;
    return false;
}

inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (or `timeoutMs` of silence).
inline QByteArray readAll(int fd, int timeoutMs = 5000) {
    QByteArray out;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, n);
    }
    return out;
}

// True when the server closed the connection (end of stream or reset) within `timeoutMs`.
inline bool closedByServer(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// One request, the whole answer.
inline QByteArray exchange(int port, const QByteArray& request) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray answer = readAll(fd);
    ::close(fd);
    return answer;
}

}  // namespace remotetest
