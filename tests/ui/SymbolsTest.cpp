#include "metrics/Page.h"
#include "ui/Fonts.h"
#include "ui/Symbols.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <gtest/gtest.h>

namespace {

// Every symbol name the interface uses: pages, status items, cards, rows,
// buttons, Bluetooth device kinds, developer item kinds, power and remote views.
const char* const kUsedSymbols[] = {
    "antenna.radiowaves.left.and.right",
    "app.dashed",
    "app.fill",
    "apps.iphone",
    "arrow.clockwise",
    "arrow.down.app.fill",
    "arrow.down.circle.fill",
    "arrow.left.arrow.right",
    "arrow.triangle.2.circlepath",
    "arrow.up.arrow.down.circle.fill",
    "arrow.up.circle.fill",
    "arrow.up.forward",
    "arrow.up.forward.app",
    "battery.100",
    "battery.100.bolt",
    "battery.50",
    "battery.75percent",
    "bolt.fill",
    "bolt.horizontal.circle.fill",
    "bolt.horizontal.fill",
    "bubble.left.and.text.bubble.right.fill",
    "building.2.fill",
    "chart.xyaxis.line",
    "checklist",
    "checkmark.circle.fill",
    "checkmark.seal.fill",
    "chevron.down",
    "chevron.up",
    "clock.arrow.circlepath",
    "cpu.fill",
    "cup.and.saucer.fill",
    "display",
    "dot.radiowaves.left.and.right",
    "envelope.fill",
    "exclamationmark.circle.fill",
    "exclamationmark.triangle.fill",
    "externaldrive.fill",
    "fan.fill",
    "flame.fill",
    "folder",
    "gauge.with.dots.needle.33percent",
    "gearshape",
    "gearshape.2.fill",
    "gearshape.fill",
    "globe",
    "hammer.fill",
    "headphones",
    "heart.fill",
    "info.circle.fill",
    "internaldrive.fill",
    "iphone",
    "iphone.gen3",
    "keyboard",
    "laptopcomputer",
    "leaf.fill",
    "list.number",
    "magicmouse",
    "memorychip",
    "memorychip.fill",
    "menubar.rectangle",
    "moon.zzz.fill",
    "network",
    "number",
    "paintpalette.fill",
    "pause.fill",
    "play.fill",
    "power",
    "powerplug.fill",
    "safari.fill",
    "shippingbox.fill",
    "slider.horizontal.3",
    "sparkles",
    "square.grid.2x2.fill",
    "square.grid.3x3.fill",
    "sun.max.fill",
    "terminal.fill",
    "thermometer.medium",
    "timer",
    "tray",
    "waveform.path.ecg",
    "waveform.path.ecg.rectangle.fill",
    "wifi",
    "xmark",
    "xmark.octagon.fill",
};

QImage render(const QString& name, int size = 48) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    drawSymbol(p, QRectF(0, 0, size, size), name, Qt::black);
    return img;
}

int inkedPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 64;
    return n;
}

TEST(SymbolsTest, EveryUsedNameIsInTheTable) {
    for (const char* name : kUsedSymbols) EXPECT_TRUE(hasSymbol(QString::fromLatin1(name))) << name;
    for (Page page : allPages) EXPECT_TRUE(hasSymbol(pageIcon(page))) << pageIcon(page).toStdString();
}

TEST(SymbolsTest, EveryTableEntryIsARealGlyphOfTheIconFont) {
    const QString path = symbolFontPath();
    if (path.isEmpty()) GTEST_SKIP() << "icon font not installed";
    const QRawFont raw(path, 24);
    ASSERT_TRUE(raw.isValid());
    for (const QString& name : symbolNames())
        EXPECT_TRUE(raw.supportsCharacter(char32_t(symbolCodepoint(name)))) << name.toStdString();
    EXPECT_TRUE(raw.supportsCharacter(char32_t(symbolFallbackCodepoint())));
}

TEST(SymbolsTest, UnknownNamesGetTheFallbackGlyph) {
    EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
    EXPECT_EQ(symbolCodepoint(QStringLiteral("no.such.symbol")), symbolFallbackCodepoint());
    EXPECT_EQ(symbolCodepoint(QString()), symbolFallbackCodepoint());
    EXPECT_NE(symbolCodepoint(QStringLiteral("cpu.fill")), symbolFallbackCodepoint());
}

TEST(SymbolsTest, DrawsTheIconFontsGlyphs) {
    if (!symbolFontAvailable()) GTEST_SKIP() << "icon font not installed";
    const QImage cpu = render(QStringLiteral("cpu.fill"));
    const QImage wifi = render(QStringLiteral("wifi"));
    const QImage fallback = render(QStringLiteral("no.such.symbol"));
    EXPECT_GT(inkedPixels(cpu), 48 * 48 / 10);
    EXPECT_GT(inkedPixels(wifi), 48 * 48 / 10);
    // Different names draw different shapes: the glyphs come from the icon
    // font, not one missing-glyph box for all.
    EXPECT_NE(cpu, wifi);
    EXPECT_NE(cpu, fallback);
    EXPECT_EQ(symbolFont(20).pixelSize(), 20);
}

TEST(SymbolsTest, TransferArrowsReadAtTheSizeOfACaptionRow) {
    // A key-value row draws its symbol a little taller than its caption text.
    const int side = 12;
    const QImage down = render(QStringLiteral("arrow.down.circle.fill"), side);
    const QImage up = render(QStringLiteral("arrow.up.circle.fill"), side);
    for (const QImage* img : {&down, &up}) {
        // A solid mark, not a faint ring: most of its circle is ink.
        SCOPED_TRACE(img == &down ? "down" : "up");
        EXPECT_GT(inkedPixels(*img), side * side * 2 / 5);
    }
    // The two directions differ at a glance: the arrows, not a dot, tell them apart.
    double differing = 0;  // in whole pixels' worth of ink
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) differing += std::abs(qAlpha(down.pixel(x, y)) - qAlpha(up.pixel(x, y))) / 255.0;
    EXPECT_GE(differing, side * side / 20.0);
    // Each is the other upside down.
    int mirroredOff = 0;
    const QImage flipped = down.mirrored(false, true);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mirroredOff += std::abs(qAlpha(flipped.pixel(x, y)) - qAlpha(up.pixel(x, y))) > 128;
    EXPECT_LE(mirroredOff, side);
}

TEST(SymbolsTest, PixmapsAndIconsHaveTheAskedSize) {
    const QPixmap one = symbolPixmap(QStringLiteral("fan.fill"), Qt::red, 18);
    const QPixmap two = symbolPixmap(QStringLiteral("fan.fill"), Qt::red, 18, 2.0);
    EXPECT_EQ(one.size(), QSize(18, 18));
    EXPECT_EQ(two.size(), QSize(36, 36));
    EXPECT_DOUBLE_EQ(two.devicePixelRatio(), 2.0);
    EXPECT_GT(inkedPixels(two.toImage()), 0);
    const QIcon icon = symbolIcon(QStringLiteral("power"), Qt::black, 16);
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes().size(), 2);
}

TEST(SymbolsTest, AnEmptyRectDrawsNothing) {
    QImage img(8, 8, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    drawSymbol(p, QRectF(2, 2, 0, 0), QStringLiteral("cpu.fill"), Qt::black);
    p.end();
    EXPECT_EQ(inkedPixels(img), 0);
}

TEST(FontsTest, InterfaceFontIsInterWhenInstalled) {
    const QFont f = uiFont(12, QFont::DemiBold);
    EXPECT_DOUBLE_EQ(f.pointSizeF(), 12.0);
    EXPECT_EQ(f.weight(), QFont::DemiBold);
    if (!QFontDatabase::hasFamily(QStringLiteral("Inter")) && !uiFontIsInter()) GTEST_SKIP() << "Inter not installed";
    EXPECT_TRUE(uiFontIsInter());
    EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Inter"));
}

TEST(FontsTest, ANonPositiveSizeFallsBackToAReadableOne) {
    EXPECT_GT(uiFont(0).pointSizeF(), 0.0);
    EXPECT_GT(uiFont(-3).pointSizeF(), 0.0);
}

}  // namespace
