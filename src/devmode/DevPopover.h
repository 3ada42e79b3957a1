#pragma once
// The Developer tray item's popup body: "Power down all" with the mode
// picker and "Wake everything", the six heaviest workloads with one-click
// pause, hibernate and quit, and the last outcome message. While it is on
// screen it holds one watch on the manager, so the scan runs.
//
// "Power down all" asks inside the popover, not in a dialog: a popup closes
// when another window takes the focus, and the outcome line would go with it.

#include "devmode/DevManager.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QWidget>
#include <memory>

class CaptionText;
class ChromeText;
class Picker;
class PushButton;
class QVBoxLayout;

namespace DevView {
class Icon;
}

class DevPopover : public QWidget {
    Q_OBJECT
public:
    explicit DevPopover(DevManager& dm, QWidget* parent = nullptr);
    ~DevPopover() override;

    static constexpr int maxRows = 6;

    // Brings the widgets in line with the manager (its `changed()` calls it).
    void reload();

    PushButton* powerDownButton() const { return m_powerDown; }
    PushButton* wakeAllButton() const { return m_wakeAll; }
    Picker* modePicker() const { return m_mode; }
    bool scanningShown() const;
    int rowCount() const { return int(m_rows.size()); }
    // The row's three buttons: pause or resume, hibernate, quit.
    QList<PushButton*> rowButtons(int row) const;
    QString rowDetail(int row) const;  // as shown
    QString rowName(int row) const;
    QString messageShown() const;  // empty while hidden

    // The confirmation of "Power down all", shown in place.
    bool confirmShown() const;
    QString confirmTitle() const;
    QString confirmLines() const;  // the items, exactly as named
    QString confirmSentence() const;
    PushButton* confirmButton() const { return m_confirmGo; }
    PushButton* cancelButton() const { return m_confirmCancel; }
    // Shows the question and answers once a button is pressed; hiding or
    // destroying the popover answers no.
    QFuture<bool> ask(const DevManager::PowerDownText& text);

protected:
    void hideEvent(QHideEvent* e) override;

private:
    struct Row {
        QString id;
        QWidget* host = nullptr;
        DevView::Icon* icon = nullptr;
        ChromeText* name = nullptr;
        ChromeText* detail = nullptr;
        PushButton* toggle = nullptr;
        PushButton* hibernate = nullptr;
        PushButton* quit = nullptr;
    };
    DevItem itemFor(const QString& id) const;
    void answer(bool yes);

    DevManager& m_dm;
    PushButton* m_powerDown;
    Picker* m_mode;
    PushButton* m_wakeAll;
    QWidget* m_scanning;
    QVBoxLayout* m_rowsLayout;
    QList<Row> m_rows;
    CaptionText* m_message;
    QWidget* m_confirm;
    ChromeText* m_confirmTitle;
    CaptionText* m_confirmLines;
    CaptionText* m_confirmSentence;
    PushButton* m_confirmGo;
    PushButton* m_confirmCancel;
    std::unique_ptr<QPromise<bool>> m_answer;
};
