#pragma once
// The small views of developer mode that the popover and the page share: the
// rules that choose an item's buttons, status and words, the item's icon, the
// row of action buttons, the process table and the item card.
//
// The views read a DevManager handed to them (the shared one in the app, a
// fixture in tests and the render tool) and rebuild from its published state
// on every `changed()`. Process, application and device names come from the
// machine and are shown verbatim; every other text goes through the
// localising helpers.

#include "devmode/DevManager.h"
#include "ui/GlassCard.h"
#include "ui/PushButton.h"

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>
#include <optional>

class Store;
class Chip;
class GlowBar;
class ChromeText;
class SwitchRow;
class KV;
class QGraphicsOpacityEffect;
class QMessageBox;
class QHBoxLayout;
class QVBoxLayout;

namespace DevView {

// One button of an item's action row, in English (the view translates).
struct Button {
    enum class Action { wake, pause, hibernate, quit, forceQuit };
    enum class Tint { none, accent, red };
    Action action = Action::pause;
    QString title;
    QString symbol;
    QString tooltip;  // empty: none
    Tint tint = Tint::none;
    bool enabled = true;
    bool destructive = false;
    bool operator==(const Button&) const = default;
};

// A graceful quit asked more than 3 s ago that has not taken effect yet.
bool forceOffered(const DevItem& item, const DevManager& dm, const QDateTime& now);
// The action row of an item, left to right.
QVector<Button> actionButtons(const DevItem& item, const DevManager& dm, const QDateTime& now);
// Runs a button's action (the awaited ones run on as main-thread tasks).
void perform(DevManager& dm, const DevItem& item, Button::Action action);

// "Paused" (warn) or "Tabs hibernated" (icon tint), or nothing.
struct Status {
    QString text;
    QColor color;
};
std::optional<Status> status(const DevItem& item);

QString kindSymbol(DevKind kind);
// "Low", "Medium", "High" by the item's power.
QString levelWord(double watts);
// "Cool", "Warm", "Hot".
QString heatWord(double watts);
// "1 process", "2 processes".
QString processCount(int n);
// The name an item is shown by: the group of dev servers is named by Vorla
// and so is shown in the interface language; every other item's name is the
// machine's, verbatim.
QString shownName(const DevItem& item);
// The AI assistants whose sessions a quit would end (exact names).
bool isAIAssistant(const QString& name);
// "Pause all (4)".
QString powerDownTitle(DevMode mode, int included);
// The popover's detail line: "1.2 GB · 3.4 W", then " · paused" or " · hibernated".
QString detailLine(const DevItem& item);
// A hibernated record's second line: its devices, its virtual device, or when it quit.
QString recordDetail(const HibernatedItem& record, const QDateTime& now);
// "Quit 5 minutes ago", "Quit yesterday".
QString quitAgo(const QDateTime& when, const QDateTime& now);
// The symbol of a hibernated record's kind text ("emu", anything else).
QString recordSymbol(const QString& kind);

// The confirmation of "Power down all": a message box with the manager's
// texts, its button the default, then "Cancel".
QMessageBox* confirmBox(const DevManager::PowerDownText& text, QWidget* parent = nullptr);
DevManager::Confirm confirmDialog(QWidget* parent);
// Sets the confirmation the views hand to `powerDownAll` (tests and the render
// tool answer without a dialog); an empty one restores the message box.
void setConfirm(DevManager::Confirm confirm);
// The one set by `setConfirm`; empty when none is.
DevManager::Confirm confirmOverride();
DevManager::Confirm confirmFor(QWidget* parent);

// The item's icon: the application's own icon when its desktop entry names
// one, else the kind's symbol on a rounded tile. 36 points, drawn at `scale`.
class Icon : public QWidget {
    Q_OBJECT
public:
    explicit Icon(QWidget* parent = nullptr);
    void setItem(const DevItem& item);
    void setScale(double scale, int frame);
    bool showsAppIcon() const { return !m_icon.isNull(); }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    QString m_appPath;
    QPixmap m_icon;
    double m_scale = 1.0;
};

// The application icon of a desktop entry's "Icon=" key; null when none resolves.
QPixmap appIcon(const QString& appPath, int size);

// The action buttons of one item (Pause/Resume/Wake, Hibernate, Off/Force).
class Actions : public QWidget {
    Q_OBJECT
public:
    Actions(DevManager& dm, QWidget* parent = nullptr);
    void setItem(const DevItem& item);
    const QVector<Button>& buttons() const { return m_models; }
    QList<PushButton*> widgets() const { return m_buttons; }

private:
    void rebuild();
    DevManager& m_dm;
    DevItem m_item;
    QVector<Button> m_models;
    QList<PushButton*> m_buttons;
    QHBoxLayout* m_row;
};

// The table of an item's heaviest processes, painted.
class ProcTable : public QWidget {
    Q_OBJECT
public:
    explicit ProcTable(QWidget* parent = nullptr);
    void setProcs(const QVector<DevProc>& procs);
    // The rows shown: at most 8, heaviest first, equal memory in the item's order.
    static QVector<DevProc> shownRows(const QVector<DevProc>& procs);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVector<DevProc> m_rows;
    int m_more = 0;
};

// One workload's card: header with icon, name, chips and actions; five
// gauges; and, on demand, its details.
class ItemCard : public GlassCard {
    Q_OBJECT
public:
    ItemCard(const DevItem& item, DevManager& dm, const Store& store, QWidget* parent = nullptr);
    void setItem(const DevItem& item);
    const DevItem& item() const { return m_item; }
    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    Actions* actions() const { return m_actions; }
    SwitchRow* inclusion() const { return m_include; }
    QString statusText() const;  // as shown; empty without a status
    QString countText() const;   // as shown
    QList<GlowBar*> gauges() const { return m_gauges; }
    bool dimmed() const;

private:
    void refresh();
    DevManager& m_dm;
    const Store& m_store;
    DevItem m_item;
    bool m_open = false;
    Icon* m_icon;
    ChromeText* m_name;
    Chip* m_kind;
    Chip* m_status;
    ChromeText* m_count;
    Actions* m_actions;
    QList<GlowBar*> m_gauges;
    PushButton* m_details;
    QWidget* m_block;
    QWidget* m_location;
    QWidget* m_ai;
    ProcTable* m_table;
    SwitchRow* m_include;
    QGraphicsOpacityEffect* m_fade;
    ::KV* m_locationRow;
};

}  // namespace DevView
