#include "metrics/Exposition.h"

#include <QLocale>
#include <cmath>

void Exposition::family(const char* name, const char* help, Type type) {
    m_name = QString::fromLatin1(name);
    m_text += QStringLiteral("# HELP ") + m_name + QLatin1Char(' ');
    for (QChar c : QString::fromUtf8(help)) {
        if (c == u'\\')
            m_text += QStringLiteral("\\\\");
        else if (c == u'\n')
            m_text += QStringLiteral("\\n");
        else
            m_text += c;
    }
    m_text += QStringLiteral("\n# TYPE ") + m_name +
              (type == Type::counter ? QStringLiteral(" counter\n") : QStringLiteral(" gauge\n"));
}

void Exposition::sample(double value, Labels labels) { line(number(value), labels); }

void Exposition::sample(quint64 value, Labels labels) { line(QString::number(value), labels); }

void Exposition::gauge(const char* name, const char* help, double value) {
    family(name, help);
    sample(value);
}

void Exposition::line(const QString& value, Labels labels) {
    m_text += m_name;
    if (labels.size() > 0) {
        m_text += QLatin1Char('{');
        bool first = true;
        for (const auto& [key, v] : labels) {
            if (!first) m_text += QLatin1Char(',');
            first = false;
            m_text += QString::fromLatin1(key) + QStringLiteral("=\"") + labelValue(v) + QLatin1Char('"');
        }
        m_text += QLatin1Char('}');
    }
    m_text += QLatin1Char(' ') + value + QLatin1Char('\n');
}

QString Exposition::number(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    // Whole numbers as integers ("8589934592", not "8.589934592e+09").
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return QString::number(qint64(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString Exposition::labelValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\\\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}
