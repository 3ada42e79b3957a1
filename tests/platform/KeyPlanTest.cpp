// The keystroke plan both input paths type with: the X server's and the
// portals' sinks press exactly these keysyms.

#include "platform/InputEvent.h"
#include "platform/KeyPlan.h"

#include <gtest/gtest.h>

namespace {

// A stroke as "<keysym> <char|key>[ modal][ +mods]".
QString shown(const QList<KeyPlan::Stroke>& strokes) {
    QStringList out;
    for (const KeyPlan::Stroke& s : strokes) {
        QString line = QStringLiteral("0x%1 %2").arg(s.keysym, 0, 16).arg(s.character ? "char" : "key");
        if (s.modal) line += QStringLiteral(" modal");
        if (s.modifiers) line += QStringLiteral(" +%1").arg(s.modifiers);
        out << line;
    }
    return out.join(QStringLiteral(" | "));
}

}  // namespace

TEST(KeyPlan, TextNamesAndModifiersBecomeTheSameKeysymsOnEveryPath) {
    const int cmd = InputEvent::cmd, shift = InputEvent::shift;
    struct Row {
        const char* name;
        QString text;
        int modifiers;
        const char* strokes;
    };
    const Row rows[] = {
        {"a lowercase letter and a space type on the first level", "a ", 0, "0x61 char | 0x20 char"},
        {"a capital and punctuation may take Shift", "A!", 0, "0x41 char modal | 0x21 char modal"},
        {"Latin-1 is its own keysym (a lowercase é needs no modifier)", QString::fromUtf8("é\u00a0"), 0,
         "0xe9 char | 0xa0 char modal"},
        {"the euro sign is EuroSign", QString::fromUtf8("€"), 0, "0x20ac char modal"},
        {"Cyrillic and Greek are the layouts' own keysyms", QString::fromUtf8("жΩ"), 0,
         "0x6d6 char | 0x7d9 char modal"},
        {"a character with no legacy keysym is its Unicode keysym", QString::fromUtf8("吾"), 0, "0x100543e char modal"},
        {"an emoji sequence types each code point", QString::fromUtf8("👍🏽"), 0,
         "0x101f44d char modal | 0x101f3fd char modal"},
        {"tab is Tab", "\t", 0, "0xff09 char modal"},
        {"LF, CR and CR LF are one Return each", "\n\r\r\n", 0, "0xff0d key | 0xff0d key | 0xff0d key"},
        {"other control characters type nothing", QString::fromUtf8("\x01\x08\x1b\x7f\u0085x"), 0, "0x78 char"},
        {"a shortcut holds its modifiers around the unshifted key", "c", cmd, "0x63 key modal +1"},
        {"a capital shortcut is the same key", "C", cmd | shift, "0x63 key modal +3"},
        {"a digit and punctuation are shortcuts too", "1/", cmd, "0x31 key modal +1 | 0x2f key modal +1"},
        {"a character outside the shortcut table is typed plainly", QString::fromUtf8("é"), cmd, "0xe9 char"},
        {"a line break holds the modifiers", "\n", shift, "0xff0d key modal +2"},
        {"more than one character is typed plainly", "cv", cmd, "0x63 key modal +1 | 0x76 key modal +1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(KeyPlan::forText(row.text, row.modifiers)).toStdString(), std::string(row.strokes));
    }

    struct Named {
        const char* name;
        quint32 keysym;
    };
    const Named names[] = {
        {"return", 0xff0d}, {"tab", 0xff09},           {"space", 0x20},   {"delete", 0xff08},
        {"escape", 0xff1b}, {"left", 0xff51},          {"right", 0xff53}, {"down", 0xff54},
        {"up", 0xff52},     {"forwardDelete", 0xffff}, {"home", 0xff50},  {"end", 0xff57},
        {"pageUp", 0xff55}, {"pageDown", 0xff56},      {"F5", 0},         {"Return", 0},
    };
    for (const Named& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(KeyPlan::namedKeysym(QString::fromLatin1(n.name)), n.keysym);
        EXPECT_EQ(InputEvent::keyNames().contains(QString::fromLatin1(n.name)), n.keysym != 0);
    }
    EXPECT_EQ(InputEvent::keyNames().size(), 14);

    // What a borrowed key is bound to: the Unicode keysym, except where the
    // keysym is the code point itself or a key.
    struct Spare {
        const char* name;
        char32_t c;
        quint32 spare;
    };
    const Spare spares[] = {
        {"ASCII", U'a', 0x61},
        {"Latin-1", U'\u00e9', 0xe9},
        {"Latin Extended (Aacute's neighbour, legacy 0x1c3)", U'\u0102', 0x1000102},
        {"Korean ㅋ (legacy Hangul_KHieuKh)", U'\u314b', 0x100314b},
        {"「 (legacy kana_openingbracket)", U'\u300c', 0x100300c},
        {"box drawing (legacy horizline)", U'\u2500', 0x1002500},
        {"‰ (legacy permille)", U'\u2030', 0x1002030},
        {"Greek dialytika tonos (legacy Greek_accentdieresis)", U'\u0385', 0x1000385},
        {"the euro sign", U'\u20ac', 0x10020ac},
        {"a character with a Unicode keysym already", U'\u543e', 0x100543e},
        {"tab stays Tab", U'\t', 0xff09},
    };
    for (const Spare& s : spares) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(KeyPlan::spareKeysym(KeyPlan::keysymFor(s.c)), s.spare);
    }
    // The phone's command key is Control here.
    EXPECT_EQ(KeyPlan::modifierKeysyms(InputEvent::cmd | InputEvent::ctrl | InputEvent::alt | InputEvent::shift),
              (QList<quint32>{0xffe3, 0xffe1, 0xffe9}));
}
