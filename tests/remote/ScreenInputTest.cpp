#include "XvfbServer.h"

#include "remote/ScreenInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

QJsonObject ev(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

class ScreenInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.name().isEmpty()) << "Xvfb did not start";
        client = std::make_unique<XClient>(x.name());
        ASSERT_TRUE(client->dpy());
        input = std::make_unique<ScreenInput>(x.name());
    }
    XvfbServer x;
    std::unique_ptr<XClient> client;
    std::unique_ptr<ScreenInput> input;
};

}  // namespace

TEST_F(ScreenInputTest, PositionsAreFractionsOfThePrimaryMonitorClampedToItsEdges) {
    struct Case {
        const char* event;
        QPoint at;
    } cases[] = {
        {R"({"t":"move","x":0.5,"y":0.5})", {960, 540}},
        {R"({"t":"move","x":1.5,"y":0.25})", {1919, 270}},
        {R"({"t":"move","x":-1})", {0, 0}},
        {R"({"t":"move","x":"left","y":1})", {0, 1079}},
    };
    for (const Case& c : cases) {
        input->handle(ev(c.event));
        EXPECT_EQ(client->pointer(), c.at) << c.event;
    }
}

TEST_F(ScreenInputTest, TextReachesTheClientExactlyWithCapsLockOffAndOn) {
    const QString typed = QString::fromUtf8("aA!\xc3\xa9\xe2\x82\xac\n");
    for (bool caps : {false, true}) {
        client->setCapsLock(caps);
        client->clear();
        input->handle(QJsonObject{{"t", "text"}, {"s", typed}});
        client->read(300);
        EXPECT_EQ(client->text, U"aA!\u00e9\u20ac\n") << "caps lock " << caps;
    }
    client->setCapsLock(false);
}

TEST_F(ScreenInputTest, NamedKeysAndShortcutsCarryTheirModifiers) {
    input->handle(ev(R"({"t":"key","k":"pageDown","m":["shift"]})"));
    input->handle(ev(R"({"t":"key","k":"F5"})"));
    input->handle(ev(R"({"t":"text","s":"v","m":["cmd"]})"));
    input->handle(ev(R"({"t":"key","k":"delete"})"));
    client->read(300);
    ASSERT_EQ(client->keys.size(), 3u) << "F5 is not a named key";
    EXPECT_EQ(client->keys[0], KeySym(XK_Next));
    EXPECT_TRUE(client->states[0] & ShiftMask);
    EXPECT_EQ(client->keys[1], KeySym(XK_v)) << "cmd-v is a shortcut on the v key";
    EXPECT_TRUE(client->states[1] & ControlMask) << "cmd is Control here";
    EXPECT_EQ(client->keys[2], KeySym(XK_BackSpace));
    unsigned mask = 0;
    client->pointer(&mask);
    EXPECT_FALSE(mask & (ShiftMask | ControlMask)) << "modifiers are let go after the tap";
}

TEST_F(ScreenInputTest, ScrollSignsPickTheWheelButtonsAndCarryTheRemainder) {
    struct Case {
        const char* event;
        std::vector<int> buttons;
    } cases[] = {
        // 0.5 of 1080 = 540 pixels: 13 notches of 40, 20 pixels carried.
        {R"({"t":"scroll","dy":0.5})", std::vector<int>(13, 4)},
        {R"({"t":"scroll","dy":0.0186})", {4}},  // 20 carried + 20 = one more notch
        {R"({"t":"scroll","dy":-0.04})", {5}},
        {R"({"t":"scroll","dx":0.021})", {6}},
        {R"({"t":"scroll","dx":-0.042})", {7, 7}},
    };
    for (const Case& c : cases) {
        client->clear();
        input->handle(ev(c.event));
        client->read(150);
        EXPECT_EQ(client->buttons, c.buttons) << c.event;
    }
}

TEST_F(ScreenInputTest, ClickCountsNeverExceedN) {
    struct Case {
        std::vector<const char*> events;
        std::vector<int> presses;
    } cases[] = {
        {{R"({"t":"down","n":2})", R"({"t":"up","n":2})"}, {1, 1}},
        {{R"({"t":"down"})", R"({"t":"up"})", R"({"t":"down","n":2})", R"({"t":"up","n":2})"}, {1, 1}},
        {{R"({"t":"down","n":7,"b":"r"})", R"({"t":"up","n":7,"b":"r"})"}, {3, 3, 3}},
        {{R"({"t":"down","n":0})", R"({"t":"up","n":0})"}, {1}},
    };
    for (const Case& c : cases) {
        client->read(ScreenInput::doubleClickMs + 100);  // a fresh sequence
        client->clear();
        for (const char* e : c.events) input->handle(ev(e));
        client->read(150);
        EXPECT_EQ(client->buttons, c.presses) << c.events.front();
    }
}

TEST_F(ScreenInputTest, HeldButtonsAreReleasedForADroppedViewer) {
    input->handle(ev(R"({"t":"down","x":0.1,"y":0.1})"));
    unsigned mask = 0;
    client->pointer(&mask);
    ASSERT_TRUE(mask & Button1Mask);
    input->releaseAll();
    client->pointer(&mask);
    EXPECT_FALSE(mask & Button1Mask);
}

TEST_F(ScreenInputTest, ALockedScreenTakesNoInput) {
    input->handle(ev(R"({"t":"move","x":0.1,"y":0.1})"));
    bool locked = true;
    input->setLocked([&] { return locked; });
    input->handle(ev(R"({"t":"move","x":0.9,"y":0.9})"));
    input->handle(ev(R"({"t":"text","s":"secret"})"));
    client->read(150);
    EXPECT_EQ(client->pointer(), QPoint(192, 108));
    EXPECT_TRUE(client->keys.empty());
    locked = false;
    input->handle(ev(R"({"t":"move","x":0.9,"y":0.9})"));
    EXPECT_EQ(client->pointer(), QPoint(1728, 972));
}

TEST(ScreenInputLog, TypedTextIsLoggedOnlyAsItsLength) {
    const QString line = ScreenInput::logLine(ev(R"({"t":"text","s":"hunter2","m":["cmd"]})"));
    EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();
    EXPECT_TRUE(line.contains("7 characters")) << line.toStdString();
    EXPECT_TRUE(line.startsWith("input ")) << line.toStdString();
    EXPECT_TRUE(line.contains("cmd"));
    EXPECT_TRUE(ScreenInput::logLine(ev(R"({"t":"move","x":0.5})")).contains("0.5"));
}
