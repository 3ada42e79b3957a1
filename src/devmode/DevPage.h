#pragma once
// The Developer page of the main window: the "Save battery in one tap" card
// that powers down every included workload at once and wakes everything
// again, filter chips by kind, the hibernated workloads with Wake and Forget,
// a scanning or empty notice, one card per workload and a closing note.
// While the page is on screen it holds one watch on the manager.

#include "devmode/DevManager.h"
#include "ui/PageHost.h"
#include "ui/PageView.h"

#include <QHash>
#include <QList>
#include <optional>

class CaptionText;
class Chip;
class QAbstractButton;
class ChromeText;
class GlassCard;
class Picker;
class PushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace DevView {
class ItemCard;
}

class DevPage : public PageView {
    Q_OBJECT
public:
    DevPage(DevManager& dm, Store& store, QWidget* parent = nullptr);

    void refresh() override;

    // The items the chosen filter lets through, in the manager's order.
    QVector<DevItem> shown() const;
    std::optional<DevKind> filter() const { return m_filter; }
    void setFilter(std::optional<DevKind> kind);

    // The statistics of the items "Power down all" would touch.
    struct Stats {
        int count = 0;
        double ramMB = 0;
        double watts = 0;
    };
    static Stats stats(const QVector<DevItem>& included);
    // The mode's description under the pickers.
    static QString modeDescription(DevMode mode);
    // The filter chips: (title, kind, count); "All" first, then each kind that has items.
    struct ChipModel {
        QString title;
        std::optional<DevKind> kind;
        int count = 0;
        bool operator==(const ChipModel&) const = default;
    };
    static QVector<ChipModel> chipModels(const QVector<DevItem>& items);

    // For tests and the render tool.
    PushButton* powerDownButton() const { return m_powerDown; }
    PushButton* wakeAllButton() const { return m_wakeAll; }
    Picker* modePicker() const { return m_mode; }
    Picker* resumePicker() const { return m_resume; }
    bool resumePickerShown() const;
    QStringList statTexts() const;            // as shown
    QList<DevView::ItemCard*> cards() const;  // in page order
    QList<QAbstractButton*> chipButtons() const { return m_chips; }
    int hibernatedRows() const { return int(m_hibRows.size()); }
    QAbstractButton* forgetButton(int row) const;
    bool scanningShown() const;
    bool emptyShown() const;

private:
    void reload();
    void syncChips();
    void syncHibernated();
    void syncCards();
    GlassCard* makeMaster();

    DevManager& m_dm;
    std::optional<DevKind> m_filter;

    QList<Chip*> m_stats;
    Picker* m_mode = nullptr;
    Picker* m_resume = nullptr;
    CaptionText* m_modeText = nullptr;
    PushButton* m_powerDown = nullptr;
    PushButton* m_wakeAll = nullptr;
    ChromeText* m_resumeAt = nullptr;
    QWidget* m_resumeAtHost = nullptr;
    class QLabel* m_message = nullptr;

    QHBoxLayout* m_chipRow = nullptr;
    QVector<ChipModel> m_chipModels;
    std::optional<DevKind> m_chipFilter;
    QList<QAbstractButton*> m_chips;

    GlassCard* m_hibCard = nullptr;
    QVBoxLayout* m_hibLayout = nullptr;
    QVector<HibernatedItem> m_hibShown;
    struct HibRow {
        QWidget* host = nullptr;
        ChromeText* detail = nullptr;
        QAbstractButton* forget = nullptr;
    };
    QList<HibRow> m_hibRows;

    QWidget* m_scanning = nullptr;
    GlassCard* m_empty = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    QHash<QString, DevView::ItemCard*> m_cards;
    QStringList m_cardOrder;
};

// The Developer page as the window's page host takes it.
PageHost::HostedPage devPageHosting(DevManager& dm);
