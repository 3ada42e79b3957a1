#include "ui/PushButton.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <gtest/gtest.h>

// The pointer over an enabled button changes how it is painted, and leaving
// puts it back; a disabled button looks the same either way.
TEST(PushButton, PaintsThePointerOverIt) {
    using S = PushButton::Style;
    struct Case {
        const char* what;
        S style;
        QColor tint;
        bool enabled;
        bool changes;
    };
    const Case cases[] = {
        {"prominent", S::prominent, {}, true, true},
        {"bordered", S::bordered, {}, true, true},
        {"bordered, tinted", S::bordered, Theme::red(), true, true},
        {"borderless", S::borderless, {}, true, true},
        {"prominent, disabled", S::prominent, {}, false, false},
        {"bordered, disabled", S::bordered, {}, false, false},
        {"borderless, disabled", S::borderless, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PushButton b("Wake", "sun.max.fill", c.style, PushButton::Size::small);
        b.setTint(c.tint);
        b.setEnabled(c.enabled);
        b.resize(b.sizeHint());
        const QImage still = b.grab().toImage();
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(&b, &enter);
        EXPECT_TRUE(b.hover());
        EXPECT_EQ(b.grab().toImage() != still, c.changes);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&b, &leave);
        EXPECT_FALSE(b.hover());
        EXPECT_EQ(b.grab().toImage(), still);
    }
}
