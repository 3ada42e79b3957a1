#include "ui/Symbols.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QStandardPaths>
#include <algorithm>

namespace {

struct Glyph {
    const char* name;
    uint codepoint;  // Material Icons; the comment names the icon
};

// Every symbol the interface asks for. Codepoints were taken from the
// package's codepoint list and are checked against the font by the tests.
const Glyph kGlyphs[] = {
    // Pages and their status items.
    {"square.grid.2x2.fill", 0xe9b0},               // grid_view
    {"cpu.fill", 0xe322},                           // memory (a chip)
    {"display", 0xef5b},                            // monitor
    {"memorychip.fill", 0xe30d},                    // developer_board
    {"memorychip", 0xe30d},                         // developer_board
    {"internaldrive.fill", 0xe1db},                 // storage
    {"externaldrive.fill", 0xe1c2},                 // sd_storage
    {"thermometer.medium", 0xe1ff},                 // device_thermostat
    {"network", 0xeb2f},                            // lan
    {"battery.100", 0xe1a4},                        // battery_full
    {"battery.100.bolt", 0xe1a3},                   // battery_charging_full
    {"battery.75percent", 0xebd4},                  // battery_5_bar
    {"battery.50", 0xebe2},                         // battery_4_bar
    {"cup.and.saucer.fill", 0xefef},                // coffee
    {"moon.zzz.fill", 0xef44},                      // bedtime
    {"hammer.fill", 0xea59},                        // hardware (a hammer)
    {"dot.radiowaves.left.and.right", 0xe1a7},      // bluetooth
    {"antenna.radiowaves.left.and.right", 0xebba},  // cell_tower
    {"gearshape.fill", 0xe8b8},                     // settings
    {"gearshape", 0xe8b8},                          // settings
    {"gearshape.2.fill", 0xf10c},                   // miscellaneous_services (two gears)
    {"arrow.up.arrow.down.circle.fill", 0xe8d6},    // swap_vertical_circle
    {"menubar.rectangle", 0xe069},                  // web_asset

    // Cards, rows and buttons.
    {"bell.badge", 0xe7f7},                              // notifications_active
    {"list.number", 0xe242},                             // format_list_numbered
    {"fan.fill", 0xe3af},                                // drawn as a path of our own (fanPath): the font has no fan
    {"bolt.fill", 0xea0b},                               // bolt
    {"bolt.horizontal.fill", 0xec1c},                    // electric_bolt
    {"bolt.horizontal.circle.fill", 0xe932},             // offline_bolt
    {"waveform.path.ecg", 0xeb66},                       // ssid_chart (a jagged trace)
    {"waveform.path.ecg.rectangle.fill", 0xeaa2},        // monitor_heart
    {"chart.xyaxis.line", 0xe6e1},                       // show_chart
    {"gauge.with.dots.needle.33percent", 0xe9e4},        // speed
    {"square.grid.3x3.fill", 0xe5c3},                    // apps (three by three)
    {"arrow.left.arrow.right", 0xe8d4},                  // swap_horiz
    {"arrow.down.circle.fill", 0xf181},                  // drawn as a path of our own (arrowDiscPath)
    {"arrow.up.circle.fill", 0xf182},                    // drawn as a path of our own (arrowDiscPath)
    {"arrow.up.forward", 0xf1e1},                        // north_east
    {"arrow.up.forward.app", 0xe89e},                    // open_in_new
    {"arrow.down.app.fill", 0xe8d7},                     // system_update_alt
    {"arrow.clockwise", 0xe5d5},                         // refresh
    {"arrow.triangle.2.circlepath", 0xe627},             // sync
    {"clock.arrow.circlepath", 0xe889},                  // history
    {"chevron.up", 0xe5ce},                              // expand_less
    {"chevron.down", 0xe5cf},                            // expand_more
    {"power", 0xe8ac},                                   // power_settings_new
    {"powerplug.fill", 0xe63c},                          // power (a plug)
    {"laptopcomputer", 0xe31e},                          // laptop
    {"info.circle.fill", 0xe88e},                        // info
    {"flame.fill", 0xef55},                              // local_fire_department
    {"heart.fill", 0xe87d},                              // favorite
    {"wifi", 0xe63e},                                    // wifi
    {"number", 0xe9ef},                                  // tag
    {"timer", 0xe425},                                   // timer
    {"globe", 0xe894},                                   // language (a globe)
    {"paintpalette.fill", 0xe40a},                       // palette
    {"slider.horizontal.3", 0xe429},                     // tune
    {"checklist", 0xe6b1},                               // checklist
    {"checkmark.circle.fill", 0xe86c},                   // check_circle
    {"checkmark.seal.fill", 0xef76},                     // verified
    {"exclamationmark.circle.fill", 0xe000},             // error
    {"exclamationmark.triangle.fill", 0xe002},           // warning
    {"xmark", 0xe5cd},                                   // close
    {"xmark.octagon.fill", 0xe99a},                      // dangerous
    {"sparkles", 0xe65f},                                // auto_awesome
    {"tray", 0xe156},                                    // inbox
    {"folder", 0xe2c7},                                  // folder
    {"leaf.fill", 0xea35},                               // eco
    {"play.fill", 0xe037},                               // play_arrow
    {"pause.fill", 0xe034},                              // pause
    {"sun.max.fill", 0xe518},                            // light_mode
    {"building.2.fill", 0xea40},                         // apartment
    {"envelope.fill", 0xe158},                           // mail
    {"safari.fill", 0xe87a},                             // explore (a compass)
    {"shippingbox.fill", 0xe1a1},                        // inventory_2
    {"bubble.left.and.text.bubble.right.fill", 0xe0bf},  // forum

    // Devices and developer items.
    {"headphones", 0xf01f},     // headphones
    {"keyboard", 0xe312},       // keyboard
    {"magicmouse", 0xe323},     // mouse
    {"iphone", 0xe325},         // phone_iphone
    {"iphone.gen3", 0xe32c},    // smartphone
    {"apps.iphone", 0xe859},    // android (the emulators are Android's)
    {"app.dashed", 0xe3c2},     // crop_free (a dashed frame)
    {"app.fill", 0xe1bd},       // widgets
    {"terminal.fill", 0xeb8e},  // terminal
};

constexpr uint kFallback = 0xe061;  // fiber_manual_record: a plain dot

const QHash<QString, uint>& table() {
    static const QHash<QString, uint> t = [] {
        QHash<QString, uint> h;
        for (const auto& g : kGlyphs) h.insert(QString::fromLatin1(g.name), g.codepoint);
        return h;
    }();
    return t;
}

// The family name the font registered under, or empty when it could not be
// loaded. Fonts can only be registered once the application exists; an ask
// before that is answered empty and not remembered.
const QString& family() {
    static QString f;
    static bool resolved = false;
    if (!resolved && QGuiApplication::instance()) {
        resolved = true;
        const QString path = symbolFontPath();
        const int id = path.isEmpty() ? -1 : QFontDatabase::addApplicationFont(path);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) f = families.first();
    }
    return f;
}

// Three curved blades around a hub, filling the square: the icon font has a
// crossed-out fan only, and its aperture glyph reads as a camera.
QPainterPath fanPath(const QRectF& rect) {
    QPainterPath blade;
    // One blade in a unit square centred on 0 (y grows downward): narrow at
    // the hub, swept clockwise and widening to a rounded tip.
    blade.moveTo(-0.08, -0.19);
    blade.cubicTo(-0.16, -0.52, -0.06, -0.90, 0.25, -0.93);
    blade.cubicTo(0.58, -0.96, 0.92, -0.66, 0.86, -0.30);
    blade.cubicTo(0.62, -0.30, 0.34, -0.36, 0.15, -0.13);
    blade.closeSubpath();
    QPainterPath fan;
    fan.setFillRule(Qt::WindingFill);
    for (int i = 0; i < 3; ++i) fan.addPath(QTransform().rotate(120.0 * i).map(blade));
    fan.addEllipse(QPointF(0, 0), 0.2, 0.2);
    const qreal half = std::min(rect.width(), rect.height()) / 2 * 0.96;
    return QTransform().translate(rect.center().x(), rect.center().y()).scale(half, half).map(fan);
}

void drawFan(QPainter& p, const QRectF& rect, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.fillPath(fanPath(rect), color);
    p.restore();
}

// A filled disc with a bold arrow cut out of it. The font's arrow_circle
// glyphs are a thin ring around a thin arrow, which at the size of a caption
// row blurs into a ring with a dot.
QPainterPath arrowDiscPath(const QRectF& rect, bool up) {
    QPainterPath arrow;
    // Pointing down in a unit square centred on 0 (y grows downward).
    arrow.moveTo(-0.17, -0.60);
    arrow.lineTo(0.17, -0.60);
    arrow.lineTo(0.17, -0.02);
    arrow.lineTo(0.50, -0.02);
    arrow.lineTo(0.0, 0.62);
    arrow.lineTo(-0.50, -0.02);
    arrow.lineTo(-0.17, -0.02);
    arrow.closeSubpath();
    QPainterPath disc;
    disc.addEllipse(QPointF(0, 0), 1.0, 1.0);
    const QPainterPath shape = disc.subtracted(up ? QTransform().scale(1, -1).map(arrow) : arrow);
    const qreal half = std::min(rect.width(), rect.height()) / 2 * 0.96;
    return QTransform().translate(rect.center().x(), rect.center().y()).scale(half, half).map(shape);
}

void drawDisc(QPainter& p, const QRectF& rect, const QColor& color) {
    const qreal d = std::min(rect.width(), rect.height()) * 0.4;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
    p.restore();
}

}  // namespace

uint symbolCodepoint(const QString& name) { return table().value(name, kFallback); }

uint symbolFallbackCodepoint() { return kFallback; }

bool hasSymbol(const QString& name) { return table().contains(name); }

QStringList symbolNames() {
    QStringList names;
    for (const auto& g : kGlyphs) names << QString::fromLatin1(g.name);
    return names;
}

QString symbolFontPath() {
    static const QString relative =
        QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    const QString system = QStringLiteral("/usr/share/") + relative;
    if (QFile::exists(system)) return system;
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
}

bool symbolFontAvailable() { return !family().isEmpty(); }

QFont symbolFont(qreal pixelSize) {
    QFont f;
    if (!family().isEmpty()) f.setFamily(family());
    // Another font's glyph in place of a missing icon would be worse than none.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    return f;
}

void drawSymbol(QPainter& p, const QRectF& rect, const QString& name, const QColor& color) {
    if (rect.isEmpty()) return;
    if (name == QLatin1String("fan.fill")) {
        drawFan(p, rect, color);
        return;
    }
    if (name == QLatin1String("arrow.down.circle.fill") || name == QLatin1String("arrow.up.circle.fill")) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(arrowDiscPath(rect, name == QLatin1String("arrow.up.circle.fill")), color);
        p.restore();
        return;
    }
    if (!symbolFontAvailable()) {
        drawDisc(p, rect, color);
        return;
    }
    // The icons are drawn on a square em: the glyph fills the side that fits.
    const qreal side = std::min(rect.width(), rect.height());
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(symbolFont(side));
    p.setPen(color);
    const char32_t cp = symbolCodepoint(name);
    p.drawText(rect, Qt::AlignCenter, QString::fromUcs4(&cp, 1));
    p.restore();
}

QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    size = std::max(1, size);
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QPixmap pm(qRound(size * dpr), qRound(size * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawSymbol(p, QRectF(0, 0, size, size), name, color);
    return pm;
}

QIcon symbolIcon(const QString& name, const QColor& color, int size) {
    QIcon icon;
    icon.addPixmap(symbolPixmap(name, color, size, 1.0));
    icon.addPixmap(symbolPixmap(name, color, size, 2.0));
    return icon;
}
