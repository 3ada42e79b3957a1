#include "ui/FontCheck.h"

#include "ui/Fonts.h"
#include "ui/Symbols.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace FontCheck {
namespace {

struct State {
    bool checked = false;
    QList<Missing> missing;
};
State& state() {
    static State s;
    return s;
}

}  // namespace

QList<Missing> missing(const QStringList& families) {
    const Missing fonts[] = {
        {QStringLiteral("Material Icons"), QStringLiteral("fonts-material-design-icons-iconfont"),
         QStringLiteral("The icon font is missing: install the Debian package "
                        "fonts-material-design-icons-iconfont.")},
        {QStringLiteral("Inter"), QStringLiteral("fonts-inter"),
         QStringLiteral("The text font Inter is missing: install the Debian package fonts-inter.")},
    };
    QList<Missing> out;
    for (const Missing& f : fonts)
        if (!families.contains(f.family, Qt::CaseInsensitive)) out << f;
    return out;
}

void check(const QStringList& families, std::FILE* err) {
    State& s = state();
    if (s.checked) return;
    s.checked = true;
    s.missing = missing(families);
    for (const Missing& m : s.missing) {
        std::fprintf(err, "vorla: the font %s is missing: install the Debian package %s (apt-get install %s)\n",
                     qPrintable(m.family), qPrintable(m.package), qPrintable(m.package));
    }
    std::fflush(err);
}

void check(std::FILE* err) {
    if (!QGuiApplication::instance()) return;
    // Both register their font files when the system's font list lacks them.
    symbolFontAvailable();
    uiFontFamily();
    check(QFontDatabase::families(), err);
}

QList<Missing> found() { return state().missing; }

QStringList notices() {
    QStringList lines;
    for (const Missing& m : state().missing) lines << m.notice;
    return lines;
}

void resetForTesting() { state() = State(); }

}  // namespace FontCheck
