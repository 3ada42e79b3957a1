#include "devmode/DevPage.h"

#include "devmode/DevViews.h"
#include "metrics/Format.h"
#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "ui/SettingsWidgets.h"
#include "ui/CardChrome.h"
#include "ui/Chip.h"
#include "ui/GlassCard.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Picker.h"
#include "ui/PushButton.h"
#include "ui/ShownWatch.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <cmath>
#include <QVBoxLayout>

using namespace PagePieces;

namespace {

// The leaf on a 64-point circle at the head of the master card.
class Leaf : public QWidget {
public:
    explicit Leaf(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(64, 64); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::surface2());
        p.drawEllipse(QRectF(rect()));
        ViewPaint::symbol(p, QRectF(18, 18, 28, 28), QStringLiteral("leaf.fill"), Theme::ok());
    }
};

// One filter chip: the page's gradient while selected, the secondary fill otherwise.
class FilterChip : public QAbstractButton {
public:
    FilterChip(const QString& shown, bool selected, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_selected(selected) {
        setText(escapeMnemonic(shown));
        setAccessibleName(shown);
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    bool selected() const { return m_selected; }
    static int chipHeight() { return int(std::ceil(7 + QFontMetricsF(chipFont()).height() + 7)); }
    QString shown() const { return text().replace(QStringLiteral("&&"), QStringLiteral("&")); }
    QSize sizeHint() const override {
        const QFontMetricsF fm(chipFont());
        return {int(std::ceil(14 + fm.horizontalAdvance(shown()) + 14)), chipHeight()};
    }

protected:
    static QFont chipFont() { return ViewPaint::font(13, QFont::DemiBold); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.setPen(Qt::NoPen);
        const PageFill selected = pageTextFill(Page::developer, r);
        if (m_selected)
            p.setBrush(selected.fill);
        else
            p.setBrush(Theme::surface2());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setFont(chipFont());
        p.setPen(m_selected ? selected.ink : ViewPaint::primary());
        p.drawText(r, Qt::AlignCenter, shown());
    }

private:
    bool m_selected;
};

QLabel* wrappedLabel(const QFont& font, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

void setInk(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    if (pal.color(QPalette::WindowText) == color) return;
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

}  // namespace

DevPage::DevPage(DevManager& dm, Store& store, QWidget* parent) : PageView(store, parent), m_dm(dm) {
    QVBoxLayout* page = vbox(16, this);
    page->addWidget(makeMaster());

    // The chips scroll sideways when the window is too narrow for them all.
    auto* chipScroll = new QScrollArea(this);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    chipScroll->viewport()->setAutoFillBackground(false);
    auto* chipHost = new QWidget();
    m_chipRow = hbox(8, chipHost);
    chipScroll->setWidget(chipHost);
    chipHost->setAutoFillBackground(false);  // setWidget turns it on; the page's background must show through
    chipScroll->setFixedHeight(FilterChip::chipHeight());
    page->addWidget(chipScroll);

    m_hibCard = card(QStringLiteral("Hibernated"), QStringLiteral("moon.zzz.fill"), Theme::iconTint(), this);
    m_hibLayout = vbox(10);
    m_hibCard->body()->addLayout(m_hibLayout);
    page->addWidget(m_hibCard);

    m_scanning = new QWidget(this);
    QHBoxLayout* scan = hbox(8, m_scanning);
    scan->addStretch(1);
    scan->addWidget(new Spinner(), 0, Qt::AlignVCenter);
    scan->addWidget(text(L(QStringLiteral("Scanning running apps…")), ViewPaint::font(ViewPaint::TextStyle::body),
                         secondaryColor()),
                    0, Qt::AlignVCenter);
    scan->addStretch(1);
    page->addWidget(m_scanning);

    m_empty = plainCard(this);
    m_empty->setContent(text(L(QStringLiteral("Nothing heavy is running. Your computer is already light.")),
                             ViewPaint::font(ViewPaint::TextStyle::body), secondaryColor()));
    page->addWidget(m_empty);

    m_cardLayout = vbox(16);
    page->addLayout(m_cardLayout);

    page->addWidget(new CaptionText(
        L(QStringLiteral("Pause freezes processes (SIGSTOP) and Wake resumes them. Hibernate quits apps gracefully and "
                         "reopens them on Wake; apps restore their own windows. Battery shows each app's CPU energy in "
                         "watts; heat is estimated from that power.")),
        this, ViewPaint::textSize(ViewPaint::TextStyle::caption)));
    page->addStretch(1);

    connect(&m_dm, &DevManager::changed, this, &DevPage::reload);
    ShownWatch::on(this, m_dm);
    reload();
}

GlassCard* DevPage::makeMaster() {
    GlassCard* master = plainCard(this);
    QHBoxLayout* row = hbox(20);
    row->addWidget(new Leaf(), 0, Qt::AlignTop);
    QVBoxLayout* col = vbox(10);
    col->addWidget(
        text(L(QStringLiteral("Save battery in one tap")), ViewPaint::font(20, QFont::Bold), primaryColor()));
    col->addWidget(new CaptionText(
        L(QStringLiteral(
            "Power down simulators, emulators, browsers and heavy apps together. Perfect before you travel.")),
        master, ViewPaint::textSize(ViewPaint::TextStyle::callout)));

    QHBoxLayout* stats = hbox(10);
    const QFont chipFont = ViewPaint::font(ViewPaint::TextStyle::caption, QFont::DemiBold);
    for (const char* symbol : {"checklist", "memorychip", "bolt.fill"}) {
        auto* chip = new Chip(QString(), QString::fromLatin1(symbol), chipFont, QMarginsF(10, 5, 10, 5));
        stats->addWidget(chip);
        m_stats.append(chip);
    }
    stats->addStretch(1);
    col->addLayout(stats);

    QHBoxLayout* pickers = hbox(12);
    m_mode = new Picker(QString(), Picker::Style::segmented);
    m_mode->setLabelHidden(true);
    for (DevMode mode : allDevModes()) m_mode->addOption(devModeTitle(mode), int(mode));
    m_mode->setFixedWidth(260);
    connect(m_mode, &Picker::chosen, this, [this](const QVariant& tag) { m_dm.setMode(DevMode(tag.toInt())); });
    pickers->addWidget(m_mode, 0, Qt::AlignVCenter);
    m_resume = new Picker(QStringLiteral("Auto-resume"), Picker::Style::menu);
    const std::pair<const char*, int> resumeOptions[] = {
        {"Never", 0}, {"15 min", 15}, {"30 min", 30}, {"1 hour", 60}, {"2 hours", 120}};
    for (const auto& [label, minutes] : resumeOptions) m_resume->addOption(QString::fromLatin1(label), minutes);
    m_resume->setFixedWidth(190);
    connect(m_resume, &Picker::chosen, this, [this](const QVariant& tag) { m_dm.setResumeAfter(tag.toInt()); });
    pickers->addWidget(m_resume, 0, Qt::AlignVCenter);
    pickers->addStretch(1);
    col->addLayout(pickers);

    m_modeText = new CaptionText(QString(), master, ViewPaint::textSize(ViewPaint::TextStyle::caption));
    col->addWidget(m_modeText);

    QHBoxLayout* buttons = hbox(10);
    m_powerDown =
        new PushButton(QString(), QStringLiteral("power"), PushButton::Style::prominent, PushButton::Size::large);
    m_powerDown->setTint(Theme::accent());
    connect(m_powerDown, &QAbstractButton::clicked, this,
            [this] { auto task = m_dm.powerDownAll(DevView::confirmFor(this)); });
    buttons->addWidget(m_powerDown, 0, Qt::AlignVCenter);
    m_wakeAll = new PushButton(L(QStringLiteral("Wake everything")), QStringLiteral("sun.max.fill"),
                               PushButton::Style::bordered, PushButton::Size::large);
    connect(m_wakeAll, &QAbstractButton::clicked, this, [this] { auto task = m_dm.wakeAll(); });
    buttons->addWidget(m_wakeAll, 0, Qt::AlignVCenter);
    m_resumeAtHost = new QWidget();
    QHBoxLayout* at = hbox(4, m_resumeAtHost);
    auto* timer = new Chip(QString(), QStringLiteral("timer"), ViewPaint::font(ViewPaint::TextStyle::caption),
                           QMarginsF(0, 0, 0, 0));
    timer->set(QString(), Theme::orange(), Qt::transparent);
    at->addWidget(timer, 0, Qt::AlignVCenter);
    m_resumeAt = text(QString(), ViewPaint::font(ViewPaint::TextStyle::caption), [] { return Theme::orange(); });
    at->addWidget(m_resumeAt, 0, Qt::AlignVCenter);
    buttons->addWidget(m_resumeAtHost, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    col->addLayout(buttons);

    m_message = wrappedLabel(ViewPaint::font(ViewPaint::TextStyle::callout));
    col->addWidget(m_message);

    row->addLayout(col, 1);
    master->body()->addLayout(row);
    return master;
}

QVector<DevItem> DevPage::shown() const {
    if (!m_filter) return m_dm.items;
    QVector<DevItem> out;
    for (const DevItem& item : m_dm.items)
        if (item.kind == *m_filter) out.append(item);
    return out;
}

void DevPage::setFilter(std::optional<DevKind> kind) {
    m_filter = kind;
    reload();
}

DevPage::Stats DevPage::stats(const QVector<DevItem>& included) {
    Stats s;
    s.count = int(included.size());
    for (const DevItem& item : included)
        for (const DevProc& p : item.procs) {
            s.ramMB += p.ramMB;
            s.watts += p.watts;
        }
    return s;
}

QString DevPage::modeDescription(DevMode mode) {
    switch (mode) {
    case DevMode::hibernate:
        return QStringLiteral(
            "Apps, simulators and emulators quit and can be woken later; browser tabs freeze; dev servers pause.");
    case DevMode::pause:
        return QStringLiteral(
            "Everything freezes: no CPU, GPU or battery use. Memory stays allocated until you resume.");
    case DevMode::quit: return QStringLiteral("Everything closes now. Unsaved work may be lost.");
    }
    return {};
}

QVector<DevPage::ChipModel> DevPage::chipModels(const QVector<DevItem>& items) {
    QVector<ChipModel> out{{QStringLiteral("All"), std::nullopt, int(items.size())}};
    for (DevKind kind : allDevKinds()) {
        const int n =
            int(std::count_if(items.begin(), items.end(), [kind](const DevItem& i) { return i.kind == kind; }));
        if (n > 0) out.append({devKindTitle(kind), kind, n});
    }
    return out;
}

bool DevPage::resumePickerShown() const { return m_resume->isVisibleTo(this); }
bool DevPage::scanningShown() const { return m_scanning->isVisibleTo(this); }
bool DevPage::emptyShown() const { return m_empty->isVisibleTo(this); }

QStringList DevPage::statTexts() const {
    QStringList out;
    for (const Chip* c : m_stats) out << c->text();
    return out;
}

QList<DevView::ItemCard*> DevPage::cards() const {
    QList<DevView::ItemCard*> out;
    for (const QString& id : m_cardOrder) out << m_cards.value(id);
    return out;
}

QAbstractButton* DevPage::forgetButton(int row) const {
    return row >= 0 && row < m_hibRows.size() ? m_hibRows[row].forget : nullptr;
}

void DevPage::refresh() {
    // The cards follow the manager's scans; the store's passes only move the
    // hibernated records' "Quit … ago" along.
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < m_hibRows.size() && i < m_hibShown.size(); ++i)
        if (!m_hibShown[i].avd) m_hibRows[i].detail->setText(L(DevView::recordDetail(m_hibShown[i], now)));
}

void DevPage::reload() {
    const QVector<DevItem> included = m_dm.includedItems();
    const Stats st = stats(included);
    const QString statTexts[3] = {
        L(fmtCount(st.count, u"item", u"items")),
        L(fmtBytes(st.ramMB * 1048576.0)),
        L(QString::asprintf("up to %.1f W", st.watts)),
    };
    for (int i = 0; i < 3; ++i) m_stats[i]->set(statTexts[i], QColor(), QColor());

    const DevMode mode = m_dm.mode();
    m_mode->setValue(int(mode));
    m_resume->setValue(m_dm.resumeAfter());
    m_resume->setVisible(mode == DevMode::pause);
    m_modeText->setText(L(modeDescription(mode)));
    m_powerDown->setShown(m_dm.busy ? L(QStringLiteral("Working…")) : L(DevView::powerDownTitle(mode, st.count)));
    m_powerDown->setEnabled(st.count > 0 && !m_dm.busy);
    m_wakeAll->setEnabled(m_dm.anyFrozenOrHibernated());
    m_resumeAtHost->setVisible(m_dm.resumeAt.has_value());
    if (m_dm.resumeAt) {
        // The locale's short time; some locales' short form still carries seconds.
        QString format = QLocale().timeFormat(QLocale::ShortFormat);
        format.remove(QStringLiteral(":ss"));
        m_resumeAt->setText(
            L(QStringLiteral("Auto-resume ") + QLocale().toString(m_dm.resumeAt->toLocalTime().time(), format)));
    }
    m_message->setVisible(m_dm.message.has_value());
    if (m_dm.message) {
        setInk(m_message, Theme::data());
        m_message->setText(L(*m_dm.message));
    }

    syncChips();
    syncHibernated();
    const bool scanned = m_dm.scanned;
    const QVector<DevItem> list = shown();
    m_scanning->setVisible(!scanned);
    m_empty->setVisible(scanned && list.isEmpty());
    syncCards();
}

void DevPage::syncChips() {
    const QVector<ChipModel> models = chipModels(m_dm.items);
    if (models == m_chipModels && m_filter == m_chipFilter && !m_chips.isEmpty()) return;
    m_chipModels = models;
    m_chipFilter = m_filter;
    while (QLayoutItem* it = m_chipRow->takeAt(0)) {
        delete it->widget();
        delete it;
    }
    m_chips.clear();
    for (const ChipModel& model : models) {
        auto* chip = new FilterChip(L(model.title + QLatin1Char(' ') + QString::number(model.count)),
                                    model.kind == m_filter, this);
        const std::optional<DevKind> kind = model.kind;
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { setFilter(kind); });
        m_chipRow->addWidget(chip);
        m_chips.append(chip);
    }
    m_chipRow->addStretch(1);
}

void DevPage::syncHibernated() {
    const QVector<HibernatedItem>& records = m_dm.hibernated;
    m_hibCard->setVisible(!records.isEmpty());
    bool same = records.size() == m_hibShown.size();
    for (int i = 0; same && i < records.size(); ++i)
        same = records[i].id == m_hibShown[i].id && records[i].name == m_hibShown[i].name &&
               records[i].kind == m_hibShown[i].kind && records[i].date == m_hibShown[i].date &&
               records[i].avd == m_hibShown[i].avd;
    if (same && m_hibRows.size() == records.size()) return;
    for (HibRow& r : m_hibRows) delete r.host;
    m_hibRows.clear();
    m_hibShown = records;
    const QDateTime now = QDateTime::currentDateTime();
    for (const HibernatedItem& rec : records) {
        HibRow r;
        r.host = new QWidget();
        QHBoxLayout* line = hbox(10, r.host);
        auto* icon = new Chip(QString(), DevView::recordSymbol(rec.kind),
                              ViewPaint::font(ViewPaint::TextStyle::headline), QMarginsF(2, 0, 0, 0));
        icon->set(QString(), Theme::iconTint(), Qt::transparent);
        icon->setFixedWidth(22);
        line->addWidget(icon, 0, Qt::AlignVCenter);
        QVBoxLayout* texts = vbox(1);
        auto* name = text(rec.name, ViewPaint::font(ViewPaint::TextStyle::callout, QFont::Medium), primaryColor());
        name->setElide(true);
        texts->addWidget(name);  // the application's own name, verbatim
        // Device names are the machine's; the "Quit …" line is ours.
        const QString detail = DevView::recordDetail(rec, now);
        r.detail = text(rec.avd ? detail : L(detail), ViewPaint::font(ViewPaint::TextStyle::caption), secondaryColor());
        r.detail->setElide(true);
        texts->addWidget(r.detail);
        line->addLayout(texts, 1);
        auto* wake = new PushButton(L(QStringLiteral("Wake")), QStringLiteral("sun.max.fill"),
                                    PushButton::Style::bordered, PushButton::Size::small);
        wake->setTint(Theme::accent());
        line->addWidget(wake, 0, Qt::AlignVCenter);
        auto* forget =
            new PushButton(QString(), QStringLiteral("xmark"), PushButton::Style::borderless, PushButton::Size::small);
        help(forget, QStringLiteral("Forget"));
        forget->setAccessibleName(L(QStringLiteral("Forget")));
        line->addWidget(forget, 0, Qt::AlignVCenter);
        const HibernatedItem record = rec;
        connect(wake, &QAbstractButton::clicked, this, [this, record] { auto task = m_dm.wake(record); });
        // Forgetting only drops the record: nothing is started, stopped or quit.
        connect(forget, &QAbstractButton::clicked, this, [this, id = rec.id] { m_dm.forget(id); });
        r.forget = forget;
        m_hibLayout->addWidget(r.host);
        m_hibRows.append(r);
    }
}

void DevPage::syncCards() {
    const QVector<DevItem> list = shown();
    QStringList order;
    for (const DevItem& item : list) order << item.id;
    // Cards are kept by id, so an open card stays open across scans.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!order.contains(it.key())) {
            delete it.value();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    for (const DevItem& item : list) {
        if (DevView::ItemCard* c = m_cards.value(item.id))
            c->setItem(item);
        else
            m_cards.insert(item.id, new DevView::ItemCard(item, m_dm, m_store, this));
    }
    if (order != m_cardOrder) {
        for (const QString& id : order) m_cardLayout->removeWidget(m_cards.value(id));
        for (const QString& id : order) m_cardLayout->addWidget(m_cards.value(id));
        m_cardOrder = order;
    }
}

PageHost::HostedPage devPageHosting(DevManager& dm) {
    PageHost::HostedPage hosted;
    DevManager* manager = &dm;
    hosted.view = [manager](Store& store, QWidget* parent) -> QWidget* { return new DevPage(*manager, store, parent); };
    return hosted;
}
