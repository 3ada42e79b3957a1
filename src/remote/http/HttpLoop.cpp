#include "remote/http/HttpLoop.h"

#include "platform/Log.h"

#include <QVector>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// Answers that other threads hand back, and the wake-up of the loop.
// Standard locks: the sanitizers follow them through the waits as well.
struct HttpLoopMailbox {
    std::mutex lock;
    bool alive = true;
    bool stop = false;
    int wakeFd = -1;
    // Stop listening: asked by the owner, done by the loop's thread (the only
    // one that touches the listening socket), and the loop's end after it.
    bool retire = false;
    bool listenClosed = false;
    bool ended = false;
    std::condition_variable listenClosedOrEnded;
    std::function<void()> onEnded;
    struct Item {
        int fd;
        quint64 generation;
        QByteArray bytes;
    };
    std::vector<Item> items;

    void wake() {
        const quint64 one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
};

void HttpLoop::Ticket::finish(QByteArray response) const {
    if (!box) return;
    const std::lock_guard guard(box->lock);
    if (!box->alive) return;
    box->items.push_back({fd, generation, std::move(response)});
    box->wake();
}

namespace {

qint64 nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

using PeerKey = std::array<unsigned char, 16>;
struct PeerHash {
    size_t operator()(const PeerKey& k) const noexcept {
        size_t h = 1469598103934665603ull;
        for (unsigned char c : k) h = (h ^ c) * 1099511628211ull;
        return h;
    }
};

enum class State { free, reading, waiting, writing, draining };

struct Conn {
    State state = State::free;
    quint64 generation = 0;
    std::vector<char> in;
    int inLen = 0;
    int scan = 0;        // no line end before this offset
    int pieceStart = 0;  // where the line being read began
    int lineEnd = -1;    // after the request line, once it is complete
    QByteArray out;
    int outOff = 0;
    qint64 deadline = 0;
    int prev = -1, next = -1;
    PeerKey peer{};
};

// Connections of one state, oldest first. Every member of a list got the same
// time allowance, so the oldest is also the first to expire.
struct List {
    int head = -1, tail = -1;
    int size = 0;
};

// The request line names HTTP/1.x as its version (its last word).
bool carriesVersion(const char* line, int len) {
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
    int start = len;
    while (start > 0 && line[start - 1] != ' ') --start;
    if (start == 0) return false;  // one word: no version
    const int n = len - start;
    return n == 8 && std::memcmp(line + start, "HTTP/1.", 7) == 0 && line[start + 7] >= '0' && line[start + 7] <= '9';
}

// Scans newly read bytes for the end of the request: the end of the request
// line, or, when that line carries HTTP/1.x, the empty line after the headers.
// A line ends at LF (a CR right before the LF is part of the line end); empty
// lines before the request line are passed over. `lineEnd` is where the
// request line ended once it has (-1 before); `pieceStart` is where the line
// being read began.
bool scanRequest(const char* data, int len, int& scan, int& pieceStart, int& lineEnd) {
    if (lineEnd < 0) {
        for (; scan < len; ++scan) {
            if (data[scan] != '\n') continue;
            const bool empty = scan == pieceStart || (scan == pieceStart + 1 && data[pieceStart] == '\r');
            if (!empty) break;
            pieceStart = scan + 1;
        }
        if (scan >= len) return false;
        lineEnd = scan + 1;
        if (!carriesVersion(data + pieceStart, lineEnd - pieceStart)) return true;
        scan = pieceStart = lineEnd;
    }
    for (; scan < len; ++scan) {
        if (data[scan] != '\n') continue;
        if (scan == pieceStart || (scan == pieceStart + 1 && data[pieceStart] == '\r')) return true;
        pieceStart = scan + 1;
    }
    return false;
}

}  // namespace

bool HttpLoop::requestComplete(QByteArrayView bytes) {
    int scan = 0, start = 0, lineEnd = -1;
    return scanRequest(bytes.data(), int(bytes.size()), scan, start, lineEnd);
}

// Everything the loop's thread works on. The owner sets it up in listen and
// reaches it through the mailbox afterwards; only the loop's thread touches
// the rest while it runs, and the destructor closes what is left once the
// thread has ended.
class HttpLoop::Impl {
public:
    Impl(Answer answer, Limits limits) : handler(std::move(answer)), limits(limits) {}

    // The thread's body: serves, then tells the owner it has ended.
    void run();
    void close(int fd);

    int listenFd = -1;
    int epollFd = -1;
    std::shared_ptr<HttpLoopMailbox> box = std::make_shared<HttpLoopMailbox>();
    std::vector<Conn> conns;

private:
    void serve();
    // Milliseconds until the first deadline, -1 when nothing waits.
    int timeout(qint64 now) const;
    // False when the owner is going away and the loop must end now.
    bool takeMail(qint64 now);
    void closeListener(qint64 now);

    void acceptAll(qint64 now);
    bool full(const PeerKey* peer) const;
    bool makeRoom(const PeerKey* peer, qint64 now);

    void onEvent(int fd, uint32_t events, qint64 now);
    void readRequest(int fd, qint64 now);
    void answer(int fd, qint64 now);
    void startWrite(int fd, QByteArray bytes, qint64 now);
    void flush(int fd, qint64 now);
    void drain(int fd);
    void expire(qint64 now);

    // The connection table: a list per state, each in deadline order.
    List& listOf(State s);
    static bool listed(State s) { return s == State::reading || s == State::writing || s == State::draining; }
    void unlink(int fd);
    void enter(int fd, State s, qint64 deadline);
    void watch(int fd, uint32_t events);

    const Answer handler;
    const Limits limits;
    List reading, writing, draining;
    std::unordered_map<PeerKey, int, PeerHash> perPeer;
    int total = 0;
    quint64 nextGeneration = 1;
    char scratch[16384];
};

HttpLoop::HttpLoop(Answer answer) : HttpLoop(std::move(answer), Limits()) {}

HttpLoop::HttpLoop(Answer answer, Limits limits) : d(std::make_unique<Impl>(std::move(answer), limits)) {}

HttpLoop::~HttpLoop() {
    {
        const std::lock_guard guard(d->box->lock);
        d->box->alive = false;
        d->box->stop = true;
        d->box->onEnded = nullptr;
        if (d->box->wakeFd >= 0) d->box->wake();
    }
    if (m_thread.joinable()) m_thread.join();
    for (size_t fd = 0; fd < d->conns.size(); ++fd)
        if (d->conns[fd].state != State::free) d->close(int(fd));
    if (d->listenFd >= 0) ::close(d->listenFd);
    if (d->epollFd >= 0) ::close(d->epollFd);
    if (d->box->wakeFd >= 0) ::close(d->box->wakeFd);
}

bool HttpLoop::listen(int port, bool loopbackOnly) {
    if (d->listenFd >= 0 || port < 0 || port > 65535) return false;
    int fd = -1;
    if (!loopbackOnly) {
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            const int off = 0, on = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(quint16(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(fd);
                fd = -1;
                if (errno == EADDRINUSE) return false;
            }
        }
    }
    if (fd < 0) {
        // Loopback only, or a machine without IPv6.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        a.sin_port = htons(quint16(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return false;
        }
    }
    if (::listen(fd, 1024) != 0) {
        qCWarning(lcRemote) << "listen failed:" << strerror(errno);
        ::close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    m_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    d->listenFd = fd;
    d->epollFd = epoll_create1(EPOLL_CLOEXEC);
    d->box->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->epollFd < 0 || d->box->wakeFd < 0) return false;
    for (int f : {fd, d->box->wakeFd}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = f;
        epoll_ctl(d->epollFd, EPOLL_CTL_ADD, f, &ev);
    }
    m_thread = std::thread([impl = d.get()] { impl->run(); });
    return true;
}

void HttpLoop::stopListening(std::function<void()> ended) {
    HttpLoopMailbox& box = *d->box;
    {
        std::unique_lock guard(box.lock);
        if (m_thread.joinable() && !box.ended) {
            box.onEnded = std::move(ended);
            box.retire = true;
            box.wake();
            box.listenClosedOrEnded.wait(guard, [&] { return box.listenClosed || box.ended; });
            if (box.listenClosed) return;
        }
    }
    // Never started, or its thread is over: nothing else holds the socket.
    if (d->listenFd >= 0) {
        ::close(d->listenFd);
        d->listenFd = -1;
    }
    if (ended) ended();
}

void HttpLoop::Impl::run() {
    serve();
    std::function<void()> ended;
    {
        const std::lock_guard guard(box->lock);
        box->ended = true;
        box->listenClosedOrEnded.notify_all();
        ended = std::move(box->onEnded);
    }
    if (ended) ended();
}

void HttpLoop::Impl::serve() {
    std::array<epoll_event, 256> events;
    for (;;) {
        // No longer listening: over once the last accepted connection is done.
        if (listenFd < 0 && total == 0) return;
        const int n = epoll_wait(epollFd, events.data(), int(events.size()), timeout(nowMs()));
        if (n < 0 && errno != EINTR) {
            qCWarning(lcRemote) << "epoll_wait failed:" << strerror(errno);
            return;
        }
        const qint64 now = nowMs();
        bool accept = false;
        for (int i = 0; i < n; ++i) {
            const int fd = events[size_t(i)].data.fd;
            if (fd == listenFd && fd >= 0)
                accept = true;
            else if (fd == box->wakeFd) {
                if (!takeMail(now)) return;
            } else
                onEvent(fd, events[size_t(i)].events, now);
        }
        // New connections last, so that peers which closed in this round no
        // longer count against the limits.
        if (accept) acceptAll(now);
        expire(now);
    }
}

int HttpLoop::Impl::timeout(qint64 now) const {
    int ms = -1;
    for (const List* l : {&reading, &writing, &draining}) {
        if (l->head < 0) continue;
        const qint64 left = std::max<qint64>(0, conns[l->head].deadline - now);
        if (ms < 0 || left < ms) ms = int(left);
    }
    return ms;
}

void HttpLoop::Impl::acceptAll(qint64 now) {
    for (int i = 0; i < 128; ++i) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        PeerKey peer{};
        if (addr.ss_family == AF_INET6) {
            std::memcpy(peer.data(), &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, 16);
        } else if (addr.ss_family == AF_INET) {
            // The same form as an IPv4 peer seen through a dual-stack socket.
            peer[10] = peer[11] = 0xff;
            std::memcpy(peer.data() + 12, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, 4);
        }
        if (!makeRoom(&peer, now) || !makeRoom(nullptr, now)) {
            ::close(fd);
            continue;
        }
        if (size_t(fd) >= conns.size()) conns.resize(size_t(fd) + 64);
        Conn& c = conns[fd];
        if (c.in.size() < size_t(limits.maxRequest)) c.in.resize(size_t(limits.maxRequest));
        c.inLen = c.scan = c.pieceStart = 0;
        c.lineEnd = -1;
        c.outOff = 0;
        c.peer = peer;
        c.generation = nextGeneration++;
        c.state = State::free;
        c.prev = c.next = -1;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        ++perPeer[peer];
        ++total;
        enter(fd, State::reading, now + limits.readMs);
    }
}

// At the cap for this peer, or (without a peer) for everyone.
bool HttpLoop::Impl::full(const PeerKey* peer) const {
    if (peer) {
        auto it = perPeer.find(*peer);
        return it != perPeer.end() && it->second >= limits.perPeer;
    }
    return total >= limits.total;
}

// Makes room for a new connection: peers that already closed are reaped
// first, then the oldest connection still reading (of this peer, or of
// anyone) is given one last read and, when still incomplete, closed.
bool HttpLoop::Impl::makeRoom(const PeerKey* peer, qint64 now) {
    if (!full(peer)) return true;
    for (int fd = draining.head; fd >= 0 && full(peer);) {
        const int next = conns[fd].next;
        if (!peer || conns[fd].peer == *peer) drain(fd);
        fd = next;
    }
    while (full(peer)) {
        int victim = reading.head;
        while (victim >= 0 && peer && conns[victim].peer != *peer) victim = conns[victim].next;
        if (victim < 0) return false;
        readRequest(victim, now);
        if (conns[victim].state == State::reading) close(victim);
    }
    return true;
}

void HttpLoop::Impl::onEvent(int fd, uint32_t events, qint64 now) {
    if (fd < 0 || size_t(fd) >= conns.size()) return;
    switch (conns[fd].state) {
    case State::reading: readRequest(fd, now); break;
    case State::writing:
        if (events & (EPOLLERR | EPOLLHUP))
            close(fd);
        else
            flush(fd, now);
        break;
    case State::draining: drain(fd); break;
    case State::waiting:
        // Gone while its answer is being made: the answer will find no one.
        if (events & (EPOLLERR | EPOLLHUP)) close(fd);
        break;
    case State::free: break;
    }
}

void HttpLoop::Impl::readRequest(int fd, qint64 now) {
    Conn& c = conns[fd];
    for (;;) {
        const ssize_t n = ::recv(fd, c.in.data() + c.inLen, size_t(limits.maxRequest - c.inLen), MSG_DONTWAIT);
        if (n > 0) {
            c.inLen += int(n);
            if (c.inLen >= limits.maxRequest || scanRequest(c.in.data(), c.inLen, c.scan, c.pieceStart, c.lineEnd)) {
                answer(fd, now);
                return;
            }
            continue;
        }
        if (n == 0) {  // the peer is done sending: answer what arrived
            answer(fd, now);
            return;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        close(fd);
        return;
    }
}

void HttpLoop::Impl::answer(int fd, qint64 now) {
    Conn& c = conns[fd];
    enter(fd, State::waiting, 0);
    watch(fd, 0);
    Ticket later;
    later.box = box;
    later.fd = fd;
    later.generation = c.generation;
    std::optional<QByteArray> bytes = handler(QByteArrayView(c.in.data(), c.inLen), later);
    if (bytes) startWrite(fd, std::move(*bytes), now);
}

void HttpLoop::Impl::startWrite(int fd, QByteArray bytes, qint64 now) {
    Conn& c = conns[fd];
    c.out = std::move(bytes);
    c.outOff = 0;
    flush(fd, now);
}

// Sends what is left of the answer; the rest waits for the socket to drain.
void HttpLoop::Impl::flush(int fd, qint64 now) {
    Conn& c = conns[fd];
    while (c.outOff < c.out.size()) {
        const ssize_t n =
            ::send(fd, c.out.constData() + c.outOff, size_t(c.out.size() - c.outOff), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.outOff += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (c.state != State::writing) {
                enter(fd, State::writing, now + limits.readMs);
                watch(fd, EPOLLOUT);
            }
            return;
        }
        close(fd);
        return;
    }
    // All sent: end our side, then wait briefly for the peer's, so that
    // unread input does not turn the close into a reset that eats the answer.
    c.out = QByteArray();
    ::shutdown(fd, SHUT_WR);
    enter(fd, State::draining, now + limits.drainMs);
    watch(fd, EPOLLIN | EPOLLRDHUP);
}

void HttpLoop::Impl::drain(int fd) {
    for (;;) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        close(fd);
        return;
    }
}

bool HttpLoop::Impl::takeMail(qint64 now) {
    quint64 count;
    [[maybe_unused]] ssize_t n = ::read(box->wakeFd, &count, sizeof count);
    std::vector<HttpLoopMailbox::Item> items;
    bool retire = false;
    {
        const std::lock_guard guard(box->lock);
        if (box->stop) return false;
        items.swap(box->items);
        retire = box->retire && listenFd >= 0;
    }
    if (retire) closeListener(now);
    for (auto& item : items) {
        if (item.fd < 0 || size_t(item.fd) >= conns.size()) continue;
        Conn& c = conns[item.fd];
        if (c.state != State::waiting || c.generation != item.generation) continue;
        startWrite(item.fd, std::move(item.bytes), now);
    }
    return true;
}

// The owner's stopListening, done here because only this thread touches the
// listening socket.
void HttpLoop::Impl::closeListener(qint64 now) {
    // Handshakes the kernel completed before the owner stopped are accepted
    // connections too: they get their one request.
    acceptAll(now);
    epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
    ::close(listenFd);
    listenFd = -1;
    const std::lock_guard guard(box->lock);
    box->listenClosed = true;
    box->listenClosedOrEnded.notify_all();
}

void HttpLoop::Impl::expire(qint64 now) {
    for (List* l : {&reading, &writing, &draining})
        while (l->head >= 0 && conns[l->head].deadline <= now) close(l->head);
}

// The connection table.

List& HttpLoop::Impl::listOf(State s) {
    switch (s) {
    case State::reading: return reading;
    case State::writing: return writing;
    default: return draining;
    }
}

void HttpLoop::Impl::unlink(int fd) {
    Conn& c = conns[fd];
    if (!listed(c.state)) return;
    List& l = listOf(c.state);
    if (c.prev >= 0)
        conns[c.prev].next = c.next;
    else
        l.head = c.next;
    if (c.next >= 0)
        conns[c.next].prev = c.prev;
    else
        l.tail = c.prev;
    c.prev = c.next = -1;
    --l.size;
}

void HttpLoop::Impl::enter(int fd, State s, qint64 deadline) {
    unlink(fd);
    Conn& c = conns[fd];
    c.state = s;
    c.deadline = deadline;
    if (!listed(s)) return;
    List& l = listOf(s);
    c.prev = l.tail;
    c.next = -1;
    if (l.tail >= 0)
        conns[l.tail].next = fd;
    else
        l.head = fd;
    l.tail = fd;
    ++l.size;
}

void HttpLoop::Impl::watch(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
}

void HttpLoop::Impl::close(int fd) {
    Conn& c = conns[fd];
    if (c.state == State::free) return;
    unlink(fd);
    c.state = State::free;
    c.out = QByteArray();
    c.generation = 0;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    auto it = perPeer.find(c.peer);
    if (it != perPeer.end() && --it->second <= 0) perPeer.erase(it);
    --total;
}
