// Prometheus scraping Vorla: two running `vorla` programs (each with its own
// home and settings, serving on 127.0.0.1 only), a Prometheus of the test's
// own (its own port, configuration and data folder) scraping both, and
// series read back through Prometheus' HTTP API. promtool checks the text.

#include "TestUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

constexpr int kPatienceMs = 60000;  // only a bound for a run that went wrong
const QByteArray kPrometheusAccept =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
    "text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

int freePort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
    return s.serverPort();
}

// One GET on 127.0.0.1, the whole answer; empty when nothing answers.
QByteArray get(int port, const QByteArray& target, const QByteArray& accept = {}) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!s.waitForConnected(5000)) return {};
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!accept.isEmpty()) request += "Accept: " + accept + "\r\n";
    s.write(request + "Connection: close\r\n\r\n");
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    while (s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        s.waitForReadyRead(200);
        answer += s.readAll();
    }
    return answer + s.readAll();
}

QByteArray bodyOf(const QByteArray& answer) { return answer.mid(answer.indexOf("\r\n\r\n") + 4); }
QByteArray headerOf(const QByteArray& answer, const QByteArray& name) {
    for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ":")) return line.mid(name.size() + 1).trimmed();
    return {};
}

// One run of `vorla` serving the dashboard on `port`, 127.0.0.1 only.
class Vorla {
public:
    explicit Vorla(int port) : m_port(port) {
        const QString root = m_root.path();
        for (const char* d : {"home", "config", "data", "cache", "runtime", "tmp"}) QDir(root).mkpath(d);
        QFile(root + "/runtime").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SESSION_MANAGER"}) env.remove(v);
        env.insert("HOME", root + "/home");
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("XDG_DATA_HOME", root + "/data");
        env.insert("XDG_CACHE_HOME", root + "/cache");
        env.insert("XDG_RUNTIME_DIR", root + "/runtime");
        env.insert("TMPDIR", root + "/tmp");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
        env.insert("VORLA_NO_SYSTEM_POLL", "1");
        env.insert("VORLA_REMOTE_LOOPBACK", "1");
        env.insert("VORLA_PROBE_ADDRESS", "127.0.0.1");
        env.insert("VORLA_RELAY_BASE", "ws://127.0.0.1:9");
        env.insert("VORLA_PUSH_BASE", "http://127.0.0.1:9");
        env.insert("VORLA_RELEASES_API", "http://127.0.0.1:9");
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QCoreApplication::applicationDirPath() + "/vorla",
                     {"-remoteOn", "true", "-remotePort", QString::number(port), "-update.auto", "false"});
    }
    ~Vorla() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // Serving, with the first pass's document written.
    bool waitUntilServing() {
        QDeadlineTimer deadline(kPatienceMs);
        while (!deadline.hasExpired() && m_proc.state() != QProcess::NotRunning) {
            const QByteArray answer = get(m_port, "/metrics.json");
            if (answer.startsWith("HTTP/1.1 200") && bodyOf(answer).contains("\"host\"")) return true;
            QTest::qWait(100);
        }
        return false;
    }
    int port() const { return m_port; }

private:
    QTemporaryDir m_root;
    int m_port;
    QProcess m_proc;
};

// The test's own Prometheus: its own configuration, data folder and port.
class Prometheus {
public:
    Prometheus(int port, const QList<int>& targets) : m_port(port) {
        QStringList list;
        for (int t : targets) list << QString("'127.0.0.1:%1'").arg(t);
        QFile config(m_dir.filePath("prometheus.yml"));
        config.open(QIODevice::WriteOnly);
        config.write(QString("global:\n"
                             "  scrape_interval: 1s\n"
                             "  scrape_timeout: 1s\n"
                             "scrape_configs:\n"
                             "  - job_name: vorla\n"
                             "    static_configs:\n"
                             "      - targets: [%1]\n")
                         .arg(list.join(", "))
                         .toUtf8());
        config.close();
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.setWorkingDirectory(m_dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        m_proc.setProcessEnvironment(env);
        m_proc.start("/usr/bin/prometheus",
                     {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + m_dir.filePath("data"),
                      QString("--web.listen-address=127.0.0.1:%1").arg(port)});
        m_proc.waitForStarted(10000);
    }
    ~Prometheus() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(10000)) m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // The series an instant query returns; empty while it has none.
    QJsonArray query(const QString& promql) {
        const QByteArray target = "/api/v1/query?query=" + QUrl::toPercentEncoding(promql);
        const QJsonObject o = QJsonDocument::fromJson(bodyOf(get(m_port, target))).object();
        return o.value("data").toObject().value("result").toArray();
    }
    QString log() { return QString::fromUtf8(m_proc.readAll()); }
    bool running() const { return m_proc.state() != QProcess::NotRunning; }

private:
    QTemporaryDir m_dir;
    int m_port;
    QProcess m_proc;
};

bool havePrometheus() {
    return QFileInfo("/usr/bin/prometheus").isExecutable() && QFileInfo("/usr/bin/promtool").isExecutable();
}

TEST(PrometheusScrape, TwoRunningVorlasAreScrapedAndTheirSeriesReadBack) {
    if (!havePrometheus()) GTEST_SKIP() << "Debian's prometheus package is not installed";
    Vorla a(freePort()), b(freePort());
    ASSERT_TRUE(a.waitUntilServing());
    ASSERT_TRUE(b.waitUntilServing());

    // What Prometheus is answered: the text format, which promtool finds clean.
    const QByteArray scrape = get(a.port(), "/metrics", kPrometheusAccept);
    ASSERT_TRUE(scrape.startsWith("HTTP/1.1 200 OK\r\n")) << scrape.left(200).toStdString();
    EXPECT_EQ(headerOf(scrape, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const QByteArray text = bodyOf(scrape);
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start("/usr/bin/promtool", {"check", "metrics"});
    promtool.write(text);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(30000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString() << "\n" << text.toStdString();
    EXPECT_EQ(promtool.readAll(), QByteArray());
    for (const char* family :
         {"vorla_cpu_usage_ratio", "vorla_cpu_core_usage_ratio{core=\"0\"}", "vorla_memory_used_bytes",
          "vorla_swap_used_bytes", "vorla_root_volume_size_bytes", "vorla_network_receive_bytes_per_second",
          "vorla_disk_read_bytes_per_second", "vorla_load1", "vorla_uptime_seconds", "vorla_keep_awake_active",
          "vorla_dev_workloads{kind=\"Browsers\"}", "# TYPE vorla_network_receive_bytes_total counter",
          "# TYPE vorla_disk_written_bytes_total counter"})
        EXPECT_TRUE(text.contains(family)) << family;
    // Without that Accept, and on every other /metrics path, the JSON as before.
    for (const auto& [target, accept] : std::vector<std::pair<QByteArray, QByteArray>>{
             {"/metrics", ""}, {"/metrics.json", kPrometheusAccept}, {"/metrics/x", kPrometheusAccept}}) {
        const QByteArray answer = get(a.port(), target, accept);
        EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json") << target.toStdString();
        EXPECT_TRUE(QJsonDocument::fromJson(bodyOf(answer)).isObject()) << target.toStdString();
    }

    const int port = freePort();
    Prometheus prometheus(port, {a.port(), b.port()});
    // Both targets scraped and up, and a series of each read back.
    QJsonArray up, memory;
    QDeadlineTimer deadline(kPatienceMs);
    while (!deadline.hasExpired() && prometheus.running()) {
        up = prometheus.query("up{job=\"vorla\"} == 1");
        memory = prometheus.query("vorla_memory_total_bytes");
        if (up.size() == 2 && memory.size() == 2) break;
        QTest::qWait(250);
    }
    ASSERT_EQ(up.size(), 2) << prometheus.log().toStdString();
    ASSERT_EQ(memory.size(), 2);
    QSet<QString> instances;
    for (const QJsonValue& series : memory) {
        const QJsonObject o = series.toObject();
        instances << o.value("metric").toObject().value("instance").toString();
        EXPECT_GT(o.value("value").toArray().at(1).toString().toDouble(), 0.0);
    }
    EXPECT_EQ(instances, (QSet<QString>{QString("127.0.0.1:%1").arg(a.port()), QString("127.0.0.1:%1").arg(b.port())}));
    EXPECT_FALSE(prometheus.query("vorla_uptime_seconds").isEmpty());
}

}  // namespace
