// vorla-relay: the relay a phone reaches this project's computers through
// from anywhere. See the README, "Running a relay".

#include "relayserver/RelayServer.h"

#ifdef VORLA_HAVE_PHONE_PAGE
#include "remote/phone/PhonePage.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    const char c = char(sig);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// Every socket is a descriptor: take all the system allows.
void raiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

bool parseListen(const QString& text, QHostAddress& address, quint16& port) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon < 0) return false;
    QString host = text.left(colon);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535) return false;
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    address = host.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(host);
    port = quint16(p);
    return !address.isNull();
}

// The certificate chain and key from their files; an empty configuration and
// the reason when they do not load.
QSslConfiguration loadTls(const QString& certFile, const QString& keyFile, QString& error) {
    QFile cf(certFile), kf(keyFile);
    if (!cf.open(QIODevice::ReadOnly)) return error = "cannot read " + certFile, QSslConfiguration();
    if (!kf.open(QIODevice::ReadOnly)) return error = "cannot read " + keyFile, QSslConfiguration();
    const QList<QSslCertificate> chain = QSslCertificate::fromData(cf.readAll(), QSsl::Pem);
    const QByteArray keyBytes = kf.readAll();
    QSslKey key(keyBytes, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) key = QSslKey(keyBytes, QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty()) return error = "no certificate in " + certFile, QSslConfiguration();
    if (key.isNull()) return error = "no EC or RSA private key in " + keyFile, QSslConfiguration();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorla-relay"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORLA_VERSION));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("The relay through which a phone reaches Vorla from anywhere."));
    cli.addHelpOption();
    cli.addVersionOption();
    const QCommandLineOption listen("listen", "Address and port to serve on (default 127.0.0.1:8080; port 0: any).",
                                    "ADDRESS:PORT", "127.0.0.1:8080");
    const QCommandLineOption cert("cert", "TLS certificate chain (PEM); read again on SIGHUP.", "FILE");
    const QCommandLineOption key("key", "TLS private key (PEM); read again on SIGHUP.", "FILE");
    const QCommandLineOption prefix("prefix", "Path the relay answers under (default /vorla/relay).", "/PATH",
                                    "/vorla/relay");
    const QCommandLineOption trustProxy("trust-proxy", "Read X-Forwarded-For from peers on loopback.");
    const QCommandLineOption page("page", "Serve this file at PREFIX/phone instead of the built-in page.", "FILE");
    const QCommandLineOption maxConnections("max-connections", "Connections at once (default 4096).", "N", "4096");
    const QCommandLineOption perAddress(
        "per-address", "Established connections from one address (default 64; a computer holds up to five).", "N",
        "64");
    const QCommandLineOption pingEvery("ping-every", "Seconds between the relay's pings (default 25).", "SECONDS",
                                       "25");
    const QCommandLineOption phoneWait("phone-wait", "Seconds a phone waits for its computer (default 20).", "SECONDS",
                                       "20");
    const QCommandLineOption handshake("handshake", "Seconds a connection has to send its request (default 10).",
                                       "SECONDS", "10");
    cli.addOptions(
        {listen, cert, key, prefix, trustProxy, page, maxConnections, perAddress, pingEvery, phoneWait, handshake});
    cli.process(app);

    const auto fail = [](const QString& why) {
        std::fprintf(stderr, "vorla-relay: %s\n", qPrintable(why));
        return 2;
    };
    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(cli.value(listen), address, port)) return fail("--listen takes ADDRESS:PORT");
    if (cli.isSet(cert) != cli.isSet(key)) return fail("--cert and --key go together");
    RelayServer::Options o;
    o.prefix = cli.value(prefix);
    if (!o.prefix.startsWith('/') || o.prefix.contains('?') || o.prefix.contains('#') || o.prefix.contains(' '))
        return fail("--prefix takes a path beginning with /");
    while (o.prefix.endsWith('/')) o.prefix.chop(1);
    o.trustProxy = cli.isSet(trustProxy);
    const auto seconds = [&](const QCommandLineOption& opt, int& ms) {
        bool ok = false;
        const double s = cli.value(opt).toDouble(&ok);
        if (ok && s > 0 && s < 86400) ms = int(s * 1000);
        return ok && s > 0 && s < 86400;
    };
    const auto count = [&](const QCommandLineOption& opt, int& n) {
        bool ok = false;
        n = cli.value(opt).toInt(&ok);
        return ok && n > 0;
    };
    if (!seconds(pingEvery, o.pingEveryMs) || !seconds(phoneWait, o.phoneWaitMs) || !seconds(handshake, o.handshakeMs))
        return fail("--ping-every, --phone-wait and --handshake take seconds");
    if (!count(maxConnections, o.maxConnections) || !count(perAddress, o.openPerAddress))
        return fail("--max-connections and --per-address take a number");
    using PageFile = RelayServer::Options::PageFile;
    const auto onePage = [](const QByteArray& html) {
        return [html](const QByteArray& path) -> std::optional<PageFile> {
            if (path != "/phone") return std::nullopt;
            return PageFile{"text/html; charset=utf-8", html};
        };
    };
    if (cli.isSet(page)) {
        QFile f(cli.value(page));
        if (!f.open(QIODevice::ReadOnly)) return fail("cannot read " + cli.value(page));
        o.pageFile = onePage(f.readAll());
    } else {
#ifdef VORLA_HAVE_PHONE_PAGE
        // The page the computers serve on the LAN, file for file.
        o.pageFile = [](const QByteArray& path) -> std::optional<PageFile> {
            std::optional<PhonePage::Asset> asset = PhonePage::find(path);
            if (!asset) return std::nullopt;
            return PageFile{asset->type, asset->body};
        };
#else
        o.pageFile = onePage(
            "<!doctype html><meta charset=utf-8><title>Vorla</title>"
            "<p>This relay was built without the phone page.</p>\n");
#endif
    }

    raiseFileLimit();
    RelayServer server(o);
    if (cli.isSet(cert)) {
        QString error;
        const QSslConfiguration tls = loadTls(cli.value(cert), cli.value(key), error);
        if (tls.isNull()) return fail(error);
        server.setTls(tls);
    }
    if (!server.serve(address, port))
        return fail("cannot listen on " + cli.value(listen) + ": " + server.errorString());

    // Signals arrive through a pipe, and are handled on the event loop.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return fail("no socket pair for signals");
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char sig = 0;
        if (::read(g_signalPipe[0], &sig, 1) != 1) return;
        if (sig == SIGHUP && cli.isSet(cert)) {
            QString error;
            const QSslConfiguration tls = loadTls(cli.value(cert), cli.value(key), error);
            if (tls.isNull()) {
                std::fprintf(stderr, "vorla-relay: keeping the old certificate: %s\n", qPrintable(error));
            } else {
                server.setTls(tls);
                std::fprintf(stderr, "vorla-relay: certificate reloaded\n");
            }
        } else if (sig == SIGUSR1) {
            const RelayServer::Counts n = server.counts();
            std::fprintf(stderr, "vorla-relay: %d connections (%d opening), %d computers, %d sessions\n", n.connections,
                         n.pending, n.machines, n.sessions);
        } else if (sig == SIGTERM || sig == SIGINT) {
            app.quit();
        }
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGHUP, SIGUSR1, SIGTERM, SIGINT}) sigaction(s, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const QString shown =
        address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + address.toString() + ']' : address.toString();
    std::printf("vorla-relay listening on %s://%s:%u%s\n", server.tls() ? "wss" : "ws", qPrintable(shown),
                unsigned(server.serverPort()), qPrintable(o.prefix));
    std::fflush(stdout);
    return app.exec();
}
