#include "ui/Lang.h"

#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QThread>
#include <cstring>
#include <optional>
#include <vector>

namespace {

struct Pattern {
    QRegularExpression re;  // the English template, placeholders as lazy groups
    QString tpl;            // the Malay template
    QString anchor;         // a literal every matching text contains; may be empty
};

bool isTemplate(const Lang::Row& row) { return std::strchr(row.en, '{') != nullptr; }

// Only spaces and tabs: the anchor is a plain substring test, and a line
// break inside a template is part of what must be found.
QString trimSpacesAndTabs(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    return s.mid(b, e - b);
}

// Later rows replace earlier ones with the same key ("Auto" stands twice;
// "Off" and "OFF" share an upper-case key and the later "OFF" wins there).
const QHash<QString, QString>& exactTable() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto& row : Lang::pairs())
            if (!isTemplate(row)) t.insert(QString::fromUtf8(row.en), QString::fromUtf8(row.ms));
        return t;
    }();
    return table;
}

const QHash<QString, QString>& upperTable() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // QString::toUpper is locale-independent full case mapping (ß becomes SS).
        for (const auto& row : Lang::pairs())
            if (!isTemplate(row)) t.insert(QString::fromUtf8(row.en).toUpper(), QString::fromUtf8(row.ms).toUpper());
        return t;
    }();
    return table;
}

std::vector<Pattern> buildPatterns() {
    static const QRegularExpression placeholder(QStringLiteral("\\{\\d+\\}"));
    std::vector<Pattern> out;
    for (const auto& row : Lang::pairs()) {
        if (!isTemplate(row)) continue;
        const QString en = QString::fromUtf8(row.en);
        QString expr = QStringLiteral("^");
        QStringList pieces;
        qsizetype pos = 0;
        auto it = placeholder.globalMatch(en);
        while (it.hasNext()) {
            const auto m = it.next();
            const QString piece = en.mid(pos, m.capturedStart() - pos);
            expr += QRegularExpression::escape(piece) + QStringLiteral("(.+?)");
            pieces << piece;
            pos = m.capturedEnd();
        }
        const QString last = en.mid(pos);
        expr += QRegularExpression::escape(last) + QStringLiteral("$");
        pieces << last;

        QString anchor;
        for (const auto& piece : pieces)
            if (piece.size() > anchor.size()) anchor = piece;  // the first of equals stays

        Pattern p{QRegularExpression(expr, QRegularExpression::DotMatchesEverythingOption), QString::fromUtf8(row.ms),
                  trimSpacesAndTabs(anchor)};
        if (!p.re.isValid()) continue;
        p.re.optimize();
        out.push_back(std::move(p));
    }
    return out;
}

const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> list = buildPatterns();
    return list;
}

QHash<QString, QString>& cache() {
    static QHash<QString, QString> c;
    return c;
}

// The cache carries no lock. A caller that slipped off the main thread still
// gets a correct answer, only without the cache (the tables are immutable
// once built, and their one-time construction is thread-safe).
bool onMainThread() {
    const auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool hasLetter(const QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        char32_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
        }
        if (QChar::isLetter(u)) return true;
    }
    return false;
}

const QString kSeparator = QStringLiteral(" · ");

QString compute(const QString& text) {
    if (const auto it = exactTable().constFind(text); it != exactTable().constEnd()) return *it;
    // The text itself, not its upper-cased form: only texts shown in capitals match here.
    if (const auto it = upperTable().constFind(text); it != upperTable().constEnd()) return *it;
    if (!hasLetter(text)) return text;

    std::optional<QString> candidate;
    for (const auto& p : patterns()) {
        if (!p.anchor.isEmpty() && !text.contains(p.anchor)) continue;
        const auto m = p.re.match(text);
        if (!m.hasMatch()) continue;
        QString out = p.tpl;
        for (int n = 1; n <= p.re.captureCount(); ++n)
            out.replace(QLatin1Char('{') + QString::number(n) + QLatin1Char('}'), Lang::translate(m.captured(n)));
        candidate = out;
        break;
    }
    if (candidate && *candidate != text) return *candidate;
    if (text.contains(kSeparator)) {
        // A part after a separator may be one of the table's " · charging"
        // fragments, which the code appends to a value: its row holds the
        // separator too, so it is looked up with it.
        const QStringList parts = text.split(kSeparator);
        QString out = Lang::translate(parts.first());
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const auto fragment = exactTable().constFind(kSeparator + parts[i]);
            out += fragment != exactTable().constEnd() ? *fragment : kSeparator + Lang::translate(parts[i]);
        }
        return out;
    }
    return text;
}

}  // namespace

Lang& Lang::shared() {
    static Lang* instance = new Lang();
    return *instance;
}

Lang::Lang(QObject* parent) : QObject(parent), m_code(initialCode()) {}

QString Lang::chooseCode(const QStringList& args, const QJsonValue& stored) {
    const auto known = [](const QString& c) { return c == QLatin1String("en") || c == QLatin1String("ms"); };
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("-lang")) continue;
        if (i + 1 < args.size() && known(args[i + 1])) return args[i + 1];
        break;  // only the first "-lang" counts, whatever follows it
    }
    if (stored.isString() && known(stored.toString())) return stored.toString();
    return QStringLiteral("en");
}

QString Lang::initialCode() {
    const QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    // The saved value, not Defaults::value(): a "-lang xx" pair on the command
    // line is also a run-only override there, and must not hide the saved choice.
    return chooseCode(args, Defaults::shared().storedValue(Settings::name(Settings::Key::Lang)));
}

void Lang::setCode(const QString& code) {
    const bool changed = code != m_code;
    m_code = code;
    Defaults::shared().set(Settings::Key::Lang, code);
    cache().clear();
    if (changed) emit codeChanged(m_code);
}

QString Lang::translate(const QString& english) {
    if (!onMainThread()) return compute(english);
    auto& c = cache();
    if (const auto it = c.constFind(english); it != c.constEnd()) return *it;
    QString result = compute(english);
    if (c.size() > cacheLimit) c = QHash<QString, QString>();
    c.insert(english, result);
    return result;
}

QString Lang::translateState(const QString& english) {
    for (const Row& row : statePairs())
        if (english == QLatin1String(row.en)) return QString::fromUtf8(row.ms);
    return translate(english);
}

int Lang::cacheCount() { return int(cache().size()); }

bool Lang::isCached(const QString& text) { return cache().contains(text); }
