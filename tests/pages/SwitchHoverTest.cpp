#include "TestUtil.h"

#include "platform/Defaults.h"
#include "ui/PageHeader.h"
#include "ui/SettingsWidgets.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// The settings row's switch and a page header's panel switch: the pointer
// over one lightens its track, and leaving puts it back.
TEST(Switches, PaintThePointerOverThem) {
    resetDefaults();
    const struct {
        const char* what;
        std::function<HoverButton*()> make;
    } cases[] = {
        {"settings switch", [] { return new SwitchButton; }},
        {"panel switch", [] { return new ModuleToggle(Page::cpu, Defaults::shared()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<HoverButton> b(c.make());
        b->resize(b->sizeHint());
        const QImage still = b->grab().toImage();
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(b.get(), &enter);
        EXPECT_TRUE(b->hover());
        EXPECT_NE(b->grab().toImage(), still);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b.get(), &leave);
        EXPECT_FALSE(b->hover());
        EXPECT_EQ(b->grab().toImage(), still);
    }
}
