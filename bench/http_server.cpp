// The remote HTTP server alone, on 127.0.0.1, for bench/http_load.sh: serves a
// metrics document the size of a real one and accepts the pairing code
// "bench-code-0123456789abcdefghijk" (32 characters).
//
//   bench_http_server [port]      (prints "port N" once listening)
#include "remote/http/RemoteServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("VORLA_NO_ADVERTISE", "1");
    QCoreApplication app(argc, argv);
    const int port = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 18765;

    QJsonArray procs;
    for (int i = 0; i < 8; ++i)
        procs.append(QJsonObject{
            {"pid", 1000 + i}, {"name", QStringLiteral("process-%1").arg(i)}, {"cpu", 3.5 * i}, {"memMB", 120.25 * i}});
    const QJsonObject doc{{"host", "bench-host"},
                          {"chip", "Example CPU @ 3.00GHz"},
                          {"cpu", 0.23},
                          {"gpu", 0.05},
                          {"ram", 0.61},
                          {"disk", 0.44},
                          {"battery", -1},
                          {"rx", 123456.0},
                          {"tx", 65432.0},
                          {"temp", 48.5},
                          {"onAC", true},
                          {"uptime", 123456},
                          {"load", QJsonArray{0.5, 0.4, 0.3}},
                          {"ramUsed", 9.8e9},
                          {"ramTotal", 16e9},
                          {"diskUsed", 2e11},
                          {"diskTotal", 5e11},
                          {"latency", 12.5},
                          {"top", procs},
                          {"procs", procs}};

    RemoteServer server;
    server.setLoopbackOnly(true);
    server.setAdvertise(false);
    server.setMetricsDocument(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)));
    server.setControl(true, QStringLiteral("bench-code-0123456789abcdefghijk"));
    if (!server.start(port)) {
        std::fprintf(stderr, "cannot listen on %d\n", port);
        return 1;
    }
    std::printf("port %d\n", server.port());
    std::fflush(stdout);
    return app.exec();
}
