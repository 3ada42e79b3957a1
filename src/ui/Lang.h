#pragma once
// The interface language and the English-to-Malay translation.
//
// Every text of the interface is written in English. While the language is
// Malay ("ms") a text is translated at the moment it is shown, from a built-in
// table of English/Malay pairs: whole-text rows, the same rows in capitals, and
// templates whose "{1}", "{2}"… stand for numbers or names inside a sentence.
// A text the table does not know comes back unchanged; translation never fails.
//
// Main thread only (views, the quit confirmation, alerts). The tables are
// built on first need and never change; the answer cache is process-wide.

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <span>

class Lang : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
public:
    // Created on first use; creating it chooses the language (see chooseCode).
    static Lang& shared();

    // "en" or "ms".
    QString code() const { return m_code; }
    bool isMalay() const { return m_code == QLatin1String("ms"); }
    // The language card's choice: saved under "lang" (also when it equals the
    // current one), then the answer cache is emptied. Observers hear of a change.
    void setCode(const QString& code);

    // English in, Malay out. Does not look at code(): callers ask only while it is "ms".
    static QString translate(const QString& english);

    // The language of a run: the argument after the first "-lang" when that is
    // "en" or "ms"; else the stored "lang" when that is the text "en" or "ms";
    // else "en". args include the program path, as QCoreApplication::arguments().
    static QString chooseCode(const QStringList& args, const QJsonValue& stored);
    // chooseCode with this process's arguments and the saved (not overridden)
    // setting. Writes nothing: a "-lang" choice holds for the run only.
    static QString initialCode();

    // One row of the built-in table. Rows whose English holds "{" are templates.
    struct Row {
        const char* en;
        const char* ms;
    };
    static std::span<const Row> pairs();
    // The rows for a text shown as a state where the same English as an
    // action reads otherwise in Malay ("Off": "Mati", not "Matikan").
    static std::span<const Row> statePairs();
    // A state's Malay: its state row, else translate().
    static QString translateState(const QString& english);

    // The answer cache is emptied before a new entry once it holds more than this.
    static constexpr int cacheLimit = 3000;
    static int cacheCount();
    static bool isCached(const QString& text);

signals:
    void codeChanged(const QString& code);

private:
    explicit Lang(QObject* parent = nullptr);
    QString m_code;
};
