#include "ui/Fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>

namespace {

const QString kInter = QStringLiteral("Inter");

// fontconfig normally lists Inter already; a system without it in the font
// path but with the package's files still gets it by registering them.
QString resolveFamily() {
    if (!QGuiApplication::instance()) return QString();
    if (QFontDatabase::hasFamily(kInter)) return kInter;
    const QDir dir(QStringLiteral("/usr/share/fonts/opentype/inter"));
    bool added = false;
    for (const QString& file : dir.entryList({QStringLiteral("Inter-*.otf")}, QDir::Files))
        added = QFontDatabase::addApplicationFont(dir.filePath(file)) >= 0 || added;
    if (added && QFontDatabase::hasFamily(kInter)) return kInter;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

QString uiFontFamily() {
    // Fonts can only be looked up once the application exists; an ask before
    // that gets the generic family and is not remembered.
    static QString family;
    if (family.isEmpty()) family = resolveFamily();
    return family.isEmpty() ? QStringLiteral("sans-serif") : family;
}

bool uiFontIsInter() { return uiFontFamily() == kInter; }

QFont uiFont(qreal pointSize, int weight) {
    QFont f(uiFontFamily());
    // Characters Inter lacks come from the system's fonts rather than as boxes.
    f.setFamilies({uiFontFamily(), QStringLiteral("sans-serif")});
    f.setPointSizeF(pointSize > 0 ? pointSize : 10.0);
    f.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    return f;
}

void applyUiFont() {
    if (!QGuiApplication::instance()) return;
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QGuiApplication::setFont(uiFont(system.pointSizeF() > 0 ? system.pointSizeF() : 10.0));
}
