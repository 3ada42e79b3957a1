#pragma once
// Collects the messages of one logging category while it lives, warnings
// included, whatever the category's default.

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

class LogCapture {
public:
    explicit LogCapture(const char* category) {
        s_category = category;
        QLoggingCategory::setFilterRules(QString::fromLatin1(category) + QStringLiteral(".warning=true"));
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::collect);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    int count(const QString& part) const { return int(s_lines.filter(part).size()); }
    QStringList lines() const { return s_lines; }

private:
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category && s_category == context.category) s_lines << text;
    }
    static inline QStringList s_lines;
    static inline QByteArray s_category;
    QtMessageHandler m_previous;
};
