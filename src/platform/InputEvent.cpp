#include "platform/InputEvent.h"

#include "platform/KeyPlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <cstdio>

const QStringList& InputEvent::keyNames() { return KeyPlan::keyNames(); }

namespace {
double number(const QJsonValue& v) {
    if (!v.isDouble()) return 0;
    const double d = v.toDouble();
    return std::isfinite(d) ? d : 0;
}
double fraction(const QJsonValue& v) { return std::clamp(number(v), 0.0, 1.0); }

// The first `limit` user-perceived characters, each cut to its first
// `longest` code units (whole code points): a character may carry any number
// of combining marks, and every one is a key to type.
QString firstCharacters(const QString& s, int limit, int longest) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    QString out;
    qsizetype start = 0;
    for (int count = 0; count < limit; ++count) {
        const qsizetype end = finder.toNextBoundary();
        if (end < 0) break;
        qsizetype take = std::min<qsizetype>(end - start, longest);
        if (take < end - start && s[start + take].isLowSurrogate()) --take;
        out += QStringView(s).mid(start, take);
        start = end;
    }
    return out;
}
}  // namespace

std::optional<InputEvent> InputEvent::decode(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return std::nullopt;
    return decode(doc.object());
}

std::optional<InputEvent> InputEvent::decode(const QJsonObject& o) {
    static const QStringList types{"move", "down", "drag", "up", "scroll", "key", "text"};
    const int t =
        o.value(QStringLiteral("t")).isString() ? int(types.indexOf(o.value(QStringLiteral("t")).toString())) : -1;
    if (t < 0) return std::nullopt;
    InputEvent e;
    e.type = Type(t);
    const QJsonValue b = o.value(QStringLiteral("b"));
    e.hasButton = b.isString();
    e.right = b.isString() && b.toString() == QLatin1String("r");
    e.x = fraction(o.value(QStringLiteral("x")));
    e.y = fraction(o.value(QStringLiteral("y")));
    const QJsonValue n = o.value(QStringLiteral("n"));
    const double nd = n.isDouble() ? n.toDouble() : 1;
    e.clicks = (n.isDouble() && std::isfinite(nd) && nd == std::floor(nd)) ? int(std::clamp(nd, 1.0, 3.0)) : 1;
    e.dx = number(o.value(QStringLiteral("dx")));
    e.dy = number(o.value(QStringLiteral("dy")));
    const QJsonValue k = o.value(QStringLiteral("k"));
    if (k.isString() && keyNames().contains(k.toString())) e.key = k.toString();
    const QJsonValue s = o.value(QStringLiteral("s"));
    if (s.isString()) e.text = firstCharacters(s.toString(), maxTextChars, maxCharUnits);
    const QJsonValue m = o.value(QStringLiteral("m"));
    if (m.isArray()) {
        for (const QJsonValue& name : m.toArray()) {
            const QString v = name.toString();
            if (v == QLatin1String("cmd"))
                e.modifiers |= cmd;
            else if (v == QLatin1String("shift"))
                e.modifiers |= shift;
            else if (v == QLatin1String("ctrl"))
                e.modifiers |= ctrl;
            else if (v == QLatin1String("alt"))
                e.modifiers |= alt;
        }
    }
    return e;
}

QString InputEvent::logLine(const QJsonObject& message) {
    QStringList parts;
    for (auto it = message.begin(); it != message.end(); ++it) {
        QString value;
        if (it.key() == QLatin1String("s") && it.value().isString())
            value = QStringLiteral("<%1 characters>").arg(it.value().toString().size());
        else if (it.value().isString())
            value = it.value().toString();
        else if (it.value().isArray())
            value = QStringLiteral("[") +
                    QString::fromUtf8(QJsonDocument(it.value().toArray()).toJson(QJsonDocument::Compact))
                        .mid(1)
                        .chopped(1) +
                    QStringLiteral("]");
        else
            value = it.value().toVariant().toString();
        parts << it.key() + QStringLiteral(": ") + value;
    }
    return QStringLiteral("input [") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

void InputEvent::log(const QJsonObject& message) {
    if (!message.value(QLatin1String("t")).isString() || !qEnvironmentVariableIsSet("VORLA_SCREEN_LOG")) return;
    const QByteArray line = logLine(message).toUtf8() + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stderr);
}
