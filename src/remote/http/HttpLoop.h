#pragma once
// The remote server's network thread: one epoll loop over non-blocking
// sockets. It reads one request per connection, hands it to its owner for an
// answer, writes the answer, shuts down writing and discards input for a
// moment so that the client receives everything, then closes.
//
// Stopping is in two steps: stopListening frees the port at once, and the
// connections already accepted finish before the thread ends.
//
// It never trusts the peer: a request is read until it is complete (the
// request line; with HTTP/1.x on that line, the headers up to the empty line
// too), the buffer is full or the read deadline passes (then the connection
// is closed unanswered), and connections are capped per peer and in all, the
// oldest one still reading giving way to a new one.

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class HttpLoop {
public:
    struct Limits {
        int perPeer = 16;
        int total = 512;
        int maxRequest = 8192;
        int readMs = 5000;   // a request must be complete by then
        int drainMs = 1000;  // input discarded after the answer, at most this long
    };

    // An answer that arrives later, from any thread. Finishing a ticket whose
    // connection or loop is gone does nothing.
    class Ticket {
    public:
        void finish(QByteArray response) const;

    private:
        friend class HttpLoop;
        std::shared_ptr<struct HttpLoopMailbox> box;
        int fd = -1;
        quint64 generation = 0;
    };

    // Called on the loop's thread with the bytes read: the complete answer,
    // or nothing when the answer will come through the ticket.
    using Answer = std::function<std::optional<QByteArray>(QByteArrayView request, const Ticket& later)>;

    explicit HttpLoop(Answer answer);
    HttpLoop(Answer answer, Limits limits);
    ~HttpLoop();
    HttpLoop(const HttpLoop&) = delete;
    HttpLoop& operator=(const HttpLoop&) = delete;

    // Binds `port` (0 lets the kernel choose) on every address, or on
    // 127.0.0.1 only, and starts the thread. False when the socket cannot be
    // bound or listened on.
    bool listen(int port, bool loopbackOnly = false);
    // The bound port, 0 before listen.
    int port() const { return m_port; }

    // Closes the listening socket before it returns, so the port is free at
    // once. Connections whose handshake was complete by then are kept: each
    // gets its one request answered within the read deadline. Then the thread
    // ends and calls `ended` on it (not when the loop is destroyed first).
    void stopListening(std::function<void()> ended = {});

    // The request's end as the reader sees it: a line ends at LF (CR LF or a
    // bare LF), empty lines before the request line are passed over. A
    // request line whose last word is HTTP/1.x is followed by headers, up to
    // an empty line; any other request line is the whole request.
    static bool requestComplete(QByteArrayView bytes);

private:
    class Impl;
    std::unique_ptr<Impl> d;
    int m_port = 0;
    std::thread m_thread;
};
