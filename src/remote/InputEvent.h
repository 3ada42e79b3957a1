#pragma once
// A screen-control event from the phone, decoded and bounded before anything
// is posted: positions clamped to the display, click counts to 1..3, text to
// 200 characters, keys to the named-key table.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct InputEvent {
    enum class Type { move, down, drag, up, scroll, key, text };
    enum Modifier { cmd = 1, shift = 2, ctrl = 4, alt = 8 };

    Type type = Type::move;
    bool right = false;     // "b" is "r"
    bool hasButton = false; // "b" present as text
    double x = 0, y = 0;    // 0..1
    int clicks = 1;         // 1..3
    double dx = 0, dy = 0;  // finite
    QString key;            // a name of the key table, or empty
    QString text;           // at most 200 characters (grapheme clusters)
    int modifiers = 0;

    // None when the bytes are not a JSON object or "t" is not a known type.
    static std::optional<InputEvent> decode(const QByteArray& json);
    static const QStringList& keyNames();
};
