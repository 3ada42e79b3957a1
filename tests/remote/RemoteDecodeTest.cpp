#include "TestUtil.h"

#include "platform/InputEvent.h"
#include "remote/relay/RelayApi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
QJsonObject object(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }
}  // namespace

TEST(RelayApiRequests, DecodedByTheirRules) {
    const QString p199 = "/" + QString(198, u'a'), p200 = "/" + QString(199, u'a');
    struct Case {
        QByteArray json;
        bool valid;
        QString method, path;
        QMap<QString, QString> query;
    };
    const Case cases[] = {
        {R"({"id":1,"p":"/metrics.json"})", true, "GET", "/metrics.json", {}},
        {R"({"id":2,"p":"/action","m":"POST","q":{"a":"mute","t":"x"}})",
         true,
         "POST",
         "/action",
         {{"a", "mute"}, {"t", "x"}}},
        {R"({"id":3,"p":"/x","m":7})", true, "GET", "/x", {}},                // a method that is not text: GET
        {R"({"id":4,"p":"/x","q":{"a":"1","n":5}})", true, "GET", "/x", {}},  // one value not text: no query
        {R"({"id":5,"p":"/x","q":[1]})", true, "GET", "/x", {}},
        {"{\"id\":6,\"p\":\"" + p199.toUtf8() + "\"}", true, "GET", p199, {}},
        {"{\"id\":7,\"p\":\"" + p200.toUtf8() + "\"}", false, {}, {}, {}},
        {R"({"id":8,"p":"metrics"})", false, {}, {}, {}},  // no leading slash
        {R"({"id":"9","p":"/"})", false, {}, {}, {}},
        {R"({"id":1.5,"p":"/"})", false, {}, {}, {}},
        {R"({"p":"/"})", false, {}, {}, {}},
        {R"({"id":1})", false, {}, {}, {}},
        {R"([1,2])", false, {}, {}, {}},
        {"not json", false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto r = RelayApi::parse(c.json);
        ASSERT_EQ(r.has_value(), c.valid) << c.json.left(60).toStdString();
        if (!r) continue;
        EXPECT_EQ(r->method, c.method) << c.json.toStdString();
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->query, c.query) << c.json.toStdString();
    }
    const auto answer =
        RelayApi::answer(R"({"id":42,"p":"/action"})", [](const QString& m, const QString& p, const auto&) {
            return std::tuple<int, QString, QString>{405, "application/json", m + " " + p};
        });
    ASSERT_TRUE(answer);
    const QJsonObject o = QJsonDocument::fromJson(*answer).object();
    EXPECT_EQ(o["id"].toInt(), 42);
    EXPECT_EQ(o["s"].toInt(), 405);
    EXPECT_EQ(o["b"].toString(), "GET /action");
    EXPECT_FALSE(o.contains("type")) << "the content type is not sent";
    EXPECT_FALSE(RelayApi::answer(R"({"id":1,"p":"/"})", nullptr)) << "no handler: no answer";
}

TEST(ScreenInputEvents, ValuesAreBoundedBeforeUse) {
    auto e = InputEvent::decode(R"({"t":"down","b":"r","x":1.5,"y":-2,"n":7})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, InputEvent::Type::down);
    EXPECT_TRUE(e->right);
    EXPECT_EQ(e->x, 1.0);
    EXPECT_EQ(e->y, 0.0);
    EXPECT_EQ(e->clicks, 3);
    e = InputEvent::decode(R"({"t":"up","b":"l","n":2.5,"x":"0.5"})");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->right);
    EXPECT_EQ(e->clicks, 1) << "not a whole number";
    EXPECT_EQ(e->x, 0.0) << "not a number";
    EXPECT_EQ(InputEvent::decode(R"({"t":"up","n":-4})")->clicks, 1);
    e = InputEvent::decode(R"({"t":"key","k":"pageUp","m":["cmd","shift","bogus",3]})");
    EXPECT_EQ(e->key, "pageUp");
    EXPECT_EQ(e->modifiers, InputEvent::cmd | InputEvent::shift);
    EXPECT_EQ(InputEvent::decode(R"({"t":"key","k":"F13"})")->key, "") << "outside the key table";
    EXPECT_EQ(InputEvent::decode(R"({"t":"text","s":"x","m":"cmd"})")->modifiers, 0);
    QString long_;
    for (int i = 0; i < 250; ++i) long_ += QString::fromUtf8("e\xcc\x81");  // one character, two code points
    const QByteArray text = "{\"t\":\"text\",\"s\":\"" + long_.toUtf8() + "\"}";
    EXPECT_EQ(InputEvent::decode(text)->text.size(), 400) << "200 characters, not 200 code units";
    for (const char* bad : {R"({"t":"fly"})", R"({"t":1})", R"({})", "[]", "junk"})
        EXPECT_FALSE(InputEvent::decode(bad)) << bad;
}

TEST(ScreenInputEvents, EveryCharacterIsCutToItsFirst64CodeUnits) {
    QString marks = "a";
    for (int i = 0; i < 20000; ++i) marks += QChar(0x0301);       // one character of 20001 code points
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D");  // two code units
    QString emojiMarks = "a";
    for (int i = 0; i < 40; ++i) emojiMarks += QString::fromUtf8("\xF3\xA0\x80\xA0");  // a tag: two units each
    struct Case {
        const char* name;
        QString text;
        QString decoded;
    } cases[] = {
        {"many combining marks", marks, marks.left(64)},
        {"marks and then a second character", marks.left(100) + "b", marks.left(64) + "b"},
        {"a cut that would split a code point", "x" + emojiMarks.mid(1), "x" + emojiMarks.mid(1, 62)},
        {"short characters stay whole", "e\u0301" + emoji, "e\u0301" + emoji},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = InputEvent::decode(QJsonObject{{"t", "text"}, {"s", c.text}});
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text, c.decoded);
    }
}

TEST(ScreenInputEvents, TypedTextIsLoggedOnlyAsItsLength) {
    const QString line = InputEvent::logLine(object(R"({"t":"text","s":"hunter2","m":["cmd"]})"));
    EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();
    EXPECT_TRUE(line.contains("7 characters")) << line.toStdString();
    EXPECT_TRUE(line.startsWith("input ")) << line.toStdString();
    EXPECT_TRUE(line.contains("cmd"));
    EXPECT_TRUE(InputEvent::logLine(object(R"({"t":"move","x":0.5})")).contains("0.5"));
}
