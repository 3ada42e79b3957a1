#pragma once
// The Power page: hero (state, switch, extensions, countdown ring), duration
// presets with a custom length, options, the status card with the processes
// that hold sleep off, the system sleep settings and the message line. While
// shown it is one watcher of the power state. Main thread only.

#include "ui/PageView.h"
#include "power/PowerManager.h"

#include <QList>
#include <QVector>
#include <optional>

class CaptionText;
class ChromeText;
class DurationChips;
class KV;
class Picker;
class PowerRing;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class SwitchButton;
class SwitchRow;
class SymbolLabel;

class PowerPage : public PageView {
    Q_OBJECT
public:
    PowerPage(Store& store, PowerManager& pm, QWidget* parent = nullptr);
    void refresh() override;

    // Minutes offered by the four sleep pickers.
    static const QVector<int>& sleepChoices();
    // The hero ring's value.
    static double fraction(const PowerManager& pm);
    // The hero's detail line in English; `endTime` is the end's time of day as shown.
    static QString heroDetail(const PowerManager& pm, const QString& endTime);
    // The custom field as a number of minutes: the whole text, C locale; none otherwise.
    static std::optional<double> customMinutes(const QString& text);

    // For tests and the render tool.
    ChromeText* heroTitle() const { return m_title; }
    CaptionText* heroDetailLine() const { return m_detail; }
    SwitchButton* activeSwitch() const { return m_switch; }
    QPushButton* plus30() const { return m_plus30; }
    QPushButton* plus60() const { return m_plus60; }
    PowerRing* powerRing() const { return m_ring; }
    DurationChips* durationChips() const { return m_chips; }
    QLineEdit* customField() const { return m_custom; }
    QPushButton* setButton() const { return m_set; }
    ChromeText* selectedLine() const { return m_selected; }
    Picker* scopePicker() const { return m_scope; }
    Picker* batteryStopPicker() const { return m_stop; }
    QWidget* lidActiveRow() const { return m_lidRow; }
    QPushButton* lidTurnOff() const { return m_turnOff; }
    QList<KV*> statusRows() const { return m_statusRows; }
    CaptionText* noHolders() const { return m_noHolders; }
    CaptionText* holdersUnread() const { return m_holdersUnread; }
    CaptionText* displayUnknown() const { return m_displayUnknown; }
    // Why the "Sleep after" pickers show nothing and take nothing.
    CaptionText* sleepUnknown() const { return m_sleepUnknown; }
    // The system card's first line: what applying asks for.
    CaptionText* systemIntro() const { return m_intro; }
    // One row per holder: its name text and its "Stop" button (null when it cannot be ended).
    struct HolderRow {
        QWidget* row = nullptr;
        ChromeText* name = nullptr;
        ChromeText* detail = nullptr;
        QPushButton* stop = nullptr;
    };
    const QVector<HolderRow>& holderRows() const { return m_holderRows; }
    Picker* sleepPicker(bool battery, bool display) const;
    SwitchRow* lowPowerSwitch(bool battery) const { return battery ? m_lowBattery : m_lowAC; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* reloadButton() const { return m_reload; }
    QProgressBar* progress() const { return m_progress; }
    QWidget* messageRow() const { return m_messageRow; }
    CaptionText* messageText() const { return m_message; }

private:
    QWidget* buildHero();
    QWidget* buildDuration();
    QWidget* buildOptions();
    QWidget* buildStatus();
    QWidget* buildSystem();
    void syncHolders();
    void editSetting(bool battery, bool display, int minutes);

    PowerManager& m_pm;
    // hero
    QWidget* m_disc = nullptr;
    ChromeText* m_title = nullptr;
    CaptionText* m_detail = nullptr;
    SwitchButton* m_switch = nullptr;
    ChromeText* m_status = nullptr;
    QPushButton* m_plus30 = nullptr;
    QPushButton* m_plus60 = nullptr;
    PowerRing* m_ring = nullptr;
    // duration
    DurationChips* m_chips = nullptr;
    QLineEdit* m_custom = nullptr;
    QPushButton* m_set = nullptr;
    ChromeText* m_selected = nullptr;
    // options
    Picker* m_scope = nullptr;
    SwitchRow* m_display = nullptr;
    Picker* m_stop = nullptr;
    SwitchRow* m_lid = nullptr;
    QWidget* m_lidRow = nullptr;
    QPushButton* m_turnOff = nullptr;
    // status
    KV* m_source = nullptr;
    KV* m_battery = nullptr;
    KV* m_lidKV = nullptr;
    QList<KV*> m_statusRows;
    CaptionText* m_noHolders = nullptr;
    CaptionText* m_holdersUnread = nullptr;
    QWidget* m_holderBox = nullptr;
    QVBoxLayout* m_holderList = nullptr;
    QVector<HolderRow> m_holderRows;
    QVector<QUuid> m_holderIds;
    // system
    Picker* m_displayB = nullptr;
    Picker* m_sleepB = nullptr;
    Picker* m_displayC = nullptr;
    Picker* m_sleepC = nullptr;
    SwitchRow* m_lowBattery = nullptr;
    SwitchRow* m_lowAC = nullptr;
    CaptionText* m_displayUnknown = nullptr;
    CaptionText* m_sleepUnknown = nullptr;
    CaptionText* m_intro = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_reload = nullptr;
    QProgressBar* m_progress = nullptr;
    // message
    QWidget* m_messageRow = nullptr;
    CaptionText* m_message = nullptr;
};
