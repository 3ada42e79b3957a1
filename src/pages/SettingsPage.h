#pragma once
// The Settings page: About, the registered Update card, Language, Theme,
// Performance, and its own General, Panel modules and Backup cards.
// Every value it shows lives in the settings or in the service that owns it;
// the page holds only its one-line message, which lasts as long as the page.
//
// Main thread only.

#include "metrics/Page.h"
#include "ui/PageView.h"

#include <QString>
#include <functional>

class CaptionText;
class Defaults;
class GlassCard;
class Picker;
class QPushButton;
class SwitchRow;

class SettingsPage : public PageView {
    Q_OBJECT
public:
    SettingsPage(Store& store, Defaults& settings, QWidget* parent = nullptr);

    void refresh() override;

    // The Backup card's three operations (the buttons' actions).
    void exportSettings();
    void importSettings();
    void reset();

    // The file dialogs, replaceable (tests): given "save" or "open", answers
    // the chosen path, empty when cancelled.
    enum class FileDialog { save, open };
    using FileChooser = std::function<QString(FileDialog, QWidget* parent)>;
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

    // The login switch's action: writes or removes the autostart entry; on
    // failure the switch returns and the message says why.
    void setStartAtLogin(bool on);

    QString message() const { return m_message; }  // English, empty when none
    QString shownMessage() const;

    // What the Backup card says of the settings file itself while it lasts:
    // changes that cannot be saved and why, an edit that cannot be read, or
    // where such an edit was kept. English text and the detail shown
    // verbatim after it; both empty when all is well.
    struct FileNotice {
        QString english, detail;
        bool operator==(const FileNotice&) const = default;
    };
    static FileNotice fileNotice(const Defaults& settings);
    QString shownFileNotice() const;  // as the card shows it now
    // The Settings row's word for the same: "Not saved", "Not read" or empty.
    static QString sidebarNotice(const Defaults& settings);

    // The interval picker's rows, in seconds.
    static QList<double> intervalChoices() { return {1, 2, 3, 5, 10}; }

    Picker* intervalPicker() const { return m_interval; }
    Picker* temperaturePicker() const { return m_temperature; }
    SwitchRow* taskbarSwitch() const { return m_taskbar; }
    SwitchRow* loginSwitch() const { return m_login; }
    SwitchRow* overviewSwitch() const { return m_overview; }
    QList<SwitchRow*> moduleSwitches() const { return m_modules; }
    QList<GlassCard*> cards() const { return m_cards; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* resetButton() const { return m_reset; }

private:
    GlassCard* generalCard();
    GlassCard* modulesCard();
    GlassCard* backupCard();
    void setMessage(const QString& english, const QString& detail = QString());
    void syncFromSettings(const QString& key);
    void showFileNotice();

    Defaults& m_settings;
    FileChooser m_chooser;
    QString m_message;
    QString m_detail;  // shown verbatim after the message (an error's reason)
    Picker* m_interval = nullptr;
    Picker* m_temperature = nullptr;
    SwitchRow* m_taskbar = nullptr;
    SwitchRow* m_login = nullptr;
    SwitchRow* m_overview = nullptr;
    QList<SwitchRow*> m_modules;
    QList<GlassCard*> m_cards;
    QPushButton* m_export = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_reset = nullptr;
    CaptionText* m_messageView = nullptr;
    CaptionText* m_fileNoticeView = nullptr;
};
