#pragma once
// The Power popup's body and the duration presets it shares with the Power
// page. Views follow PowerManager's `changed` signal; they keep no state of
// their own. Main thread only.

#include "power/PowerManager.h"
#include "ui/HoverButton.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class CaptionText;
class ChromeText;
class Ring;
class SwitchButton;
class SwitchRow;
class SymbolLabel;
class QVBoxLayout;

namespace PowerText {
// The running clock: "Off", "—" while keep awake holds no lock (asked for,
// refused or paused), "∞" or fmtCountdown of what is left.
QString countdown(const PowerManager& pm);
// Why keep awake holds nothing, translated: the locks are still asked for, or
// why they were not granted and that they are asked for again. None while it
// holds, is paused by its scope or is off.
std::optional<QString> notKeptAwakeReason(const PowerManager& pm);
// The ring's caption word in English: "idle", "asking", "no lock", "paused",
// "no limit" or "remaining".
QString ringCaption(const PowerManager& pm);
}  // namespace PowerText

// One preset chip: the page's gradient when selected, surface2 otherwise.
class DurationChip : public HoverButton {
    Q_OBJECT
public:
    DurationChip(const QString& shown, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_selected = false;
};

// The grid of keep-awake duration presets.
class DurationChips : public QWidget {
    Q_OBJECT
public:
    DurationChips(PowerManager& pm, int columns, QWidget* parent = nullptr);
    void refresh();
    const QList<DurationChip*>& chips() const { return m_chips; }
    // The selected chip's index; -1 when none is (a custom duration).
    int selectedIndex() const;

private:
    PowerManager& m_pm;
    QList<DurationChip*> m_chips;
};

// A ring with its own texts over the centre (the power views draw the
// countdown there instead of a percentage).
class PowerRing : public QWidget {
    Q_OBJECT
public:
    PowerRing(double size, bool withCaption, QWidget* parent = nullptr);
    void set(double value, const QString& countdown, double countdownPx, const QString& caption = QString());
    Ring* ring() const { return m_ring; }
    QString countdown() const;
    QString caption() const;
    ChromeText* countdownText() const { return m_countdown; }
    ChromeText* captionText() const { return m_caption; }
    // The circle inside the stroke, and the width every centre line fits in.
    double innerDiameter() const;
    double textWidth() const;

private:
    double m_size = 0;
    Ring* m_ring = nullptr;
    ChromeText* m_countdown = nullptr;
    ChromeText* m_caption = nullptr;
};

// The Power popup's body: ring and switch, presets, the two switches, the
// lid-closed line and the message line. While shown it is one watcher of the
// power state.
class PowerPopupContent : public QWidget {
    Q_OBJECT
public:
    explicit PowerPopupContent(PowerManager& pm, QWidget* parent = nullptr);
    void refresh();
    // The ring's value: 0 off, the share of the window left, 1 without a limit.
    static double ringValue(const PowerManager& pm);

    // For tests and the render tool.
    PowerRing* powerRing() const { return m_ring; }
    ChromeText* title() const { return m_title; }
    ChromeText* statusWord() const { return m_status; }
    SwitchButton* activeSwitch() const { return m_switch; }
    DurationChips* durationChips() const { return m_chips; }
    SwitchRow* displaySwitch() const { return m_display; }
    SwitchRow* lidSwitch() const { return m_lid; }
    SymbolLabel* lidLine() const { return m_lidLine; }
    // Under the title while keep awake holds no lock: why.
    CaptionText* reasonLine() const { return m_reason; }
    CaptionText* messageLine() const { return m_message; }

private:
    PowerManager& m_pm;
    PowerRing* m_ring = nullptr;
    ChromeText* m_title = nullptr;
    CaptionText* m_reason = nullptr;
    ChromeText* m_status = nullptr;
    SwitchButton* m_switch = nullptr;
    DurationChips* m_chips = nullptr;
    SwitchRow* m_display = nullptr;
    SwitchRow* m_lid = nullptr;
    SymbolLabel* m_lidLine = nullptr;
    CaptionText* m_message = nullptr;
};
