#pragma once
// Prometheus' text exposition format (version 0.0.4): families of samples,
// each with its `# HELP` and `# TYPE` lines. Names follow Prometheus'
// conventions: a "vorla_" prefix, base units (bytes, seconds, ratios 0-1,
// degrees Celsius) and "_total" on counters.

#include <QString>
#include <QStringView>
#include <initializer_list>
#include <utility>

class Exposition {
public:
    enum class Type { gauge, counter };
    using Labels = std::initializer_list<std::pair<const char*, QString>>;

    // Starts a family: its HELP and TYPE lines. Its samples follow at once.
    void family(const char* name, const char* help, Type type = Type::gauge);
    // One sample of the family last started.
    void sample(double value, Labels labels = {});
    void sample(quint64 value, Labels labels = {});
    // A family of one unlabelled sample.
    void gauge(const char* name, const char* help, double value);

    const QString& text() const { return m_text; }

    // The content type a scrape is answered with.
    static constexpr const char* contentType = "text/plain; version=0.0.4; charset=utf-8";
    // A float as the format writes it: shortest round-trip form, NaN, +Inf, -Inf.
    static QString number(double value);
    // A label value with \, " and line feeds escaped.
    static QString labelValue(const QString& value);

private:
    void line(const QString& value, Labels labels);
    QString m_text;
    QString m_name;
};
