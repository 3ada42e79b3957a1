#pragma once
// A screen-control event from the phone, decoded and bounded before anything
// is posted: positions clamped to the display, click counts to 1..3, text to
// 200 characters of at most 64 code units each, keys to the named-key table.
// The screen server hands exactly this to its input sink, and this is what
// the fuzz target controlEvent runs.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

struct InputEvent {
    enum class Type { move, down, drag, up, scroll, key, text };
    enum Modifier { cmd = 1, shift = 2, ctrl = 4, alt = 8 };

    Type type = Type::move;
    bool right = false;      // "b" is "r"
    bool hasButton = false;  // "b" present as text
    double x = 0, y = 0;     // 0..1
    int clicks = 1;          // 1..3
    double dx = 0, dy = 0;   // finite
    QString key;             // a name of the key table, or empty
    QString text;            // at most 200 characters (grapheme clusters)
    int modifiers = 0;

    static constexpr int maxTextChars = 200;
    static constexpr int maxCharUnits = 64;  // UTF-16 code units kept of one character

    // None when the bytes are not a JSON object or "t" is not a known type.
    static std::optional<InputEvent> decode(const QByteArray& json);
    // The same for a message already read as an object (the screen server's
    // control messages).
    static std::optional<InputEvent> decode(const QJsonObject& o);
    // The phone's key table (KeyPlan's).
    static const QStringList& keyNames();

    // With "VORLA_SCREEN_LOG" set, writes logLine of a control message whose
    // "t" is text to standard error, whatever becomes of it. Any thread.
    static void log(const QJsonObject& message);
    // The line for a message: typed text appears only as its length.
    static QString logLine(const QJsonObject& message);
};
