// The phone page as the HTTP server serves it, and the third-party code it
// carries, checked against what was recorded when it was taken from npm.
#include "platform/Crypto.h"
#include "remote/RemotePage.h"
#include "remote/http/RemoteServer.h"
#include "remote/phone/PhonePage.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct Answer {
    QByteArray status, type, body;
};

Answer get(RemoteServer& s, const QByteArray& target) {
    const QByteArray raw = s.answerBytes("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Answer a;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QByteArray head = raw.left(end);
    a.status = head.left(head.indexOf("\r\n")).mid(9);
    static const QRegularExpression type(QStringLiteral("Content-Type: ([^\r]*)"));
    a.type = type.match(QString::fromLatin1(head)).captured(1).toLatin1();
    a.body = raw.mid(end + 4);
    return a;
}

QByteArray readSource(const QString& relative) {
    QFile f(QStringLiteral(VORLA_SOURCE_DIR "/") + relative);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(PhonePage, RoutesServeThePageAndItsFilesWithTheirTypes) {
    RemoteServer s;
    struct Row {
        QByteArray target, status, type;
    } rows[] = {
        {"/phone", "200 OK", "text/html; charset=utf-8"},
        {"/phone/", "200 OK", "text/html; charset=utf-8"},
        {"/phone?x=1", "200 OK", "text/html; charset=utf-8"},
        {"/phone/app.js", "200 OK", "text/javascript; charset=utf-8"},
        {"/phone/vendor/noble-ciphers/aes.js", "200 OK", "text/javascript; charset=utf-8"},
        {"/phone/vendor/noble-hashes/LICENSE", "200 OK", "text/plain; charset=utf-8"},
        {"/phone/style.css", "200 OK", "text/css; charset=utf-8"},
        {"/phone/icon.svg", "200 OK", "image/svg+xml"},
        {"/phone/missing.js", "404 Not Found", "text/plain; charset=utf-8"},
        {"/phone/../phone/app.js", "404 Not Found", "text/plain; charset=utf-8"},
        {"/phone//app.js", "404 Not Found", "text/plain; charset=utf-8"},
        {"/phoney", "200 OK", "text/html; charset=utf-8"},  // the dashboard
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target.toStdString());
        const Answer a = get(s, r.target);
        EXPECT_EQ(a.status, r.status);
        EXPECT_EQ(a.type, r.type);
        if (r.status == "200 OK" && r.target.startsWith("/phone/")) {
            const QByteArray path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
            EXPECT_EQ(a.body, PhonePage::find(path)->body);
        }
    }
    EXPECT_TRUE(get(s, "/phone").body.contains("<script type=\"module\" src=\"/phone/app.js\">"));
    EXPECT_TRUE(get(s, "/").body.contains("href=\"/phone\"")) << "the dashboard links to the phone page";
    EXPECT_TRUE(get(s, "/phoney").body.contains("href=\"/phone\""));
}

// Every module the page imports, and every file its HTML names, is built in:
// a file left out of the resources would break the page only in a browser.
TEST(PhonePage, EveryFileThePageNamesIsBuiltIn) {
    static const QRegularExpression named(
        QStringLiteral(R"((?:from\s*|import\s*\(\s*|src=|href=)['"]((?:/phone|\.)/[^'"]+)['"])"));
    int checked = 0;
    for (const QString& file : PhonePage::files()) {
        if (!file.endsWith(".js") && !file.endsWith(".html")) continue;
        const QByteArray body = PhonePage::find(file.toUtf8())->body;
        const QString dir = file.left(file.lastIndexOf('/'));
        auto it = named.globalMatch(QString::fromUtf8(body));
        while (it.hasNext()) {
            QString target = it.next().captured(1);
            // Examples in the libraries' comments name their npm packages, not files.
            if (target.startsWith("./")) target = dir + target.mid(1);
            SCOPED_TRACE((file + " names " + target).toStdString());
            EXPECT_TRUE(PhonePage::find(target.toUtf8()).has_value());
            ++checked;
        }
    }
    EXPECT_GT(checked, 15);
}

TEST(PhonePage, ThirdPartyFilesAsRecorded) {
    const QList<QByteArray> sums = readSource("third_party/SHA256SUMS").trimmed().split('\n');
    ASSERT_GE(sums.size(), 11);
    for (const QByteArray& line : sums) {
        const QList<QByteArray> parts = line.split(' ');
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        const QByteArray digest = parts[0], name = parts[2];
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(Crypto::sha256Hex(Crypto::sha256(readSource("third_party/" + QString::fromUtf8(name)))), digest)
            << "the file in third_party/ changed";
        const auto served = PhonePage::find("/phone/vendor/" + name);
        ASSERT_TRUE(served.has_value()) << "not built in";
        EXPECT_EQ(Crypto::sha256Hex(Crypto::sha256(served->body)), digest) << "the built-in copy differs";
    }
    // The tarballs' integrity, as npm reported it: sha512 of 64 bytes, for the
    // version the README's table names.
    const QString readme = QString::fromUtf8(readSource("third_party/README.md"));
    const QList<QByteArray> integrity = readSource("third_party/INTEGRITY").trimmed().split('\n');
    ASSERT_EQ(integrity.size(), 2);
    for (const QByteArray& line : integrity) {
        SCOPED_TRACE(line.toStdString());
        static const QRegularExpression form(
            QStringLiteral(R"(\A@noble/(ciphers|hashes)@(2\.\d+\.\d+) sha512-(\S+)\z)"));
        const auto m = form.match(QString::fromUtf8(line));
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(QByteArray::fromBase64(m.captured(3).toLatin1()).size(), 64);
        EXPECT_TRUE(readme.contains(QStringLiteral("| @noble/%1 | %2 |").arg(m.captured(1), m.captured(2))));
    }
}

TEST(PhonePage, TheRemotePageLinksThePageWithTheCodeInTheFragment) {
    const QString code = QStringLiteral("Ph0ne-page_test-code-0123456789a");
    struct Row {
        QString host;
        int port;
        QString link;
    } rows[] = {
        {"192.168.1.20", 8765, "http://192.168.1.20:8765/phone#" + code},
        {"fd00::5", 8080, "http://[fd00::5]:8080/phone#" + code},
        {"", 8765, ""},  // no local address: no link and no QR code
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.host.toStdString());
        EXPECT_EQ(RemotePage::phonePageLink(r.host, r.port, code), r.link);
    }
    EXPECT_EQ(RemotePage::phonePageLink("10.0.0.2", 8765, QString()), QString());
    EXPECT_EQ(RemotePage::codeInGroups(code), "Ph0n e-pa ge_t est- code -012 3456 789a");
}
