#include "devmode/DevPopover.h"

#include "devmode/DevViews.h"
#include "ui/MonitoringWidgets.h"
#include "ui/SettingsWidgets.h"
#include "ui/CardChrome.h"
#include "ui/Localized.h"
#include "ui/Picker.h"
#include "ui/PushButton.h"
#include "ui/ShownWatch.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <csignal>

using namespace PagePieces;

DevPopover::DevPopover(DevManager& dm, QWidget* parent) : QWidget(parent), m_dm(dm) {
    QVBoxLayout* column = vbox(12, this);

    m_powerDown =
        new PushButton(QString(), QStringLiteral("power"), PushButton::Style::prominent, PushButton::Size::large);
    m_powerDown->setFullWidth(true);
    m_powerDown->setTint(Theme::accent());
    column->addWidget(m_powerDown);
    connect(m_powerDown, &QAbstractButton::clicked, this, [this] {
        if (const DevManager::Confirm given = DevView::confirmOverride()) {
            auto task = m_dm.powerDownAll(given);
            return;
        }
        auto task = m_dm.powerDownAll(DevManager::Ask([this](const DevManager::PowerDownText& t) { return ask(t); }));
    });

    m_confirm = new QWidget(this);
    QVBoxLayout* confirm = vbox(6, m_confirm);
    m_confirmTitle = text(QString(), ViewPaint::font(ViewPaint::TextStyle::callout, QFont::DemiBold), primaryColor());
    confirm->addWidget(m_confirmTitle);
    // Names from the machine's desktop entries: painted as plain text.
    m_confirmLines = new CaptionText(QString(), ViewPaint::font(ViewPaint::TextStyle::caption), primaryColor());
    confirm->addWidget(m_confirmLines);
    m_confirmSentence = new CaptionText(QString(), m_confirm, ViewPaint::textSize(ViewPaint::TextStyle::caption));
    confirm->addWidget(m_confirmSentence);
    QHBoxLayout* answers = hbox(8);
    answers->addStretch(1);
    m_confirmCancel = new PushButton(QString(), QString(), PushButton::Style::bordered, PushButton::Size::small);
    m_confirmGo = new PushButton(QString(), QString(), PushButton::Style::prominent, PushButton::Size::small);
    m_confirmGo->setTint(Theme::accent());
    answers->addWidget(m_confirmCancel);
    answers->addWidget(m_confirmGo);
    confirm->addLayout(answers);
    m_confirm->setVisible(false);
    column->addWidget(m_confirm);
    connect(m_confirmGo, &QAbstractButton::clicked, this, [this] { answer(true); });
    connect(m_confirmCancel, &QAbstractButton::clicked, this, [this] { answer(false); });

    QHBoxLayout* modeRow = hbox(8);
    m_mode = new Picker(QString(), Picker::Style::segmented);
    m_mode->setLabelHidden(true);
    for (DevMode mode : allDevModes()) m_mode->addOption(devModeTitle(mode), int(mode));
    modeRow->addWidget(m_mode, 1);
    connect(m_mode, &Picker::chosen, this, [this](const QVariant& tag) { m_dm.setMode(DevMode(tag.toInt())); });
    m_wakeAll =
        new PushButton(QString(), QStringLiteral("sun.max.fill"), PushButton::Style::bordered, PushButton::Size::small);
    help(m_wakeAll, QStringLiteral("Wake everything"));
    m_wakeAll->setAccessibleName(L(QStringLiteral("Wake everything")));
    modeRow->addWidget(m_wakeAll, 0, Qt::AlignVCenter);
    connect(m_wakeAll, &QAbstractButton::clicked, this, [this] { auto task = m_dm.wakeAll(); });
    column->addLayout(modeRow);

    m_scanning = new QWidget(this);
    QHBoxLayout* scan = hbox(0, m_scanning);
    scan->addStretch(1);
    scan->addWidget(new Spinner());
    scan->addStretch(1);
    column->addWidget(m_scanning);

    m_rowsLayout = vbox(8);
    column->addLayout(m_rowsLayout);

    // Outcome lines can be long: they wrap.
    m_message = new CaptionText(QString(), this, ViewPaint::textSize(ViewPaint::TextStyle::caption));
    column->addWidget(m_message);

    connect(&m_dm, &DevManager::changed, this, &DevPopover::reload);
    ShownWatch::on(this, m_dm);
    reload();
}

DevPopover::~DevPopover() { answer(false); }

QFuture<bool> DevPopover::ask(const DevManager::PowerDownText& t) {
    answer(false);  // a question still open is withdrawn
    m_answer = std::make_unique<QPromise<bool>>();
    m_answer->start();
    m_confirmTitle->setText(L(t.title));
    m_confirmLines->setText(t.lines);
    m_confirmSentence->setText(L(t.sentence));
    m_confirmGo->setShown(L(t.button));
    m_confirmCancel->setShown(L(QStringLiteral("Cancel")));
    m_confirm->setVisible(true);
    m_confirmGo->setFocus(Qt::OtherFocusReason);
    reload();
    return m_answer->future();
}

void DevPopover::answer(bool yes) {
    if (!m_answer) return;
    // Taken first: the answer resumes the waiting task, which may come back here.
    const std::unique_ptr<QPromise<bool>> promise = std::move(m_answer);
    m_confirm->setVisible(false);
    promise->addResult(yes);
    promise->finish();
    reload();
}

bool DevPopover::confirmShown() const { return m_confirm->isVisibleTo(this); }
QString DevPopover::confirmTitle() const { return m_confirmTitle->text(); }
QString DevPopover::confirmLines() const { return m_confirmLines->text(); }
QString DevPopover::confirmSentence() const { return m_confirmSentence->text(); }

void DevPopover::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Closed without an answer: nothing is powered down.
    answer(false);
}

DevItem DevPopover::itemFor(const QString& id) const {
    for (const DevItem& item : m_dm.items)
        if (item.id == id) return item;
    return {};
}

bool DevPopover::scanningShown() const { return m_scanning->isVisibleTo(this); }

QList<PushButton*> DevPopover::rowButtons(int row) const {
    if (row < 0 || row >= m_rows.size()) return {};
    const Row& r = m_rows[row];
    return {r.toggle, r.hibernate, r.quit};
}

QString DevPopover::rowDetail(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row].detail->text() : QString();
}
QString DevPopover::rowName(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row].name->text() : QString();
}
QString DevPopover::messageShown() const { return m_message->isVisibleTo(this) ? m_message->text() : QString(); }

void DevPopover::reload() {
    const int included = int(m_dm.includedItems().size());
    m_powerDown->setShown(L(DevView::powerDownTitle(m_dm.mode(), included)));
    m_powerDown->setEnabled(included > 0 && !m_dm.busy && !m_answer);
    m_mode->setValue(int(m_dm.mode()));
    m_wakeAll->setEnabled(m_dm.anyFrozenOrHibernated());
    m_scanning->setVisible(!m_dm.scanned);

    const QVector<DevItem> items = m_dm.items.mid(0, maxRows);
    QStringList ids;
    for (const DevItem& item : items) ids << item.id;
    QStringList have;
    for (const Row& r : m_rows) have << r.id;
    if (ids != have) {
        for (Row& r : m_rows) delete r.host;
        m_rows.clear();
        for (const DevItem& item : items) {
            Row r;
            r.id = item.id;
            r.host = new QWidget(this);
            QHBoxLayout* line = hbox(8, r.host);
            r.icon = new DevView::Icon();
            r.icon->setScale(0.7, 26);
            line->addWidget(r.icon, 0, Qt::AlignVCenter);
            QVBoxLayout* texts = vbox(0);
            r.name = text(QString(), ViewPaint::font(ViewPaint::TextStyle::callout, QFont::Medium), primaryColor());
            r.name->setElide(true);
            r.detail = text(QString(), ViewPaint::font(ViewPaint::TextStyle::caption2), secondaryColor());
            r.detail->setElide(true);
            texts->addWidget(r.name);
            texts->addWidget(r.detail);
            line->addLayout(texts, 1);
            r.toggle = new PushButton(QString(), QStringLiteral("pause.fill"), PushButton::Style::bordered,
                                      PushButton::Size::mini);
            r.hibernate = new PushButton(QString(), QStringLiteral("moon.zzz.fill"), PushButton::Style::bordered,
                                         PushButton::Size::mini);
            r.quit =
                new PushButton(QString(), QStringLiteral("power"), PushButton::Style::bordered, PushButton::Size::mini);
            r.quit->setTint(Theme::red());
            for (PushButton* b : {r.toggle, r.hibernate, r.quit}) line->addWidget(b, 0, Qt::AlignVCenter);
            const QString id = item.id;
            // The buttons act on the item as the last scan saw it.
            connect(r.toggle, &QAbstractButton::clicked, this, [this, id] {
                const DevItem it = itemFor(id);
                if (it.id.isEmpty()) return;
                DevView::perform(m_dm, it,
                                 it.frozen() ? DevView::Button::Action::wake : DevView::Button::Action::pause);
            });
            connect(r.hibernate, &QAbstractButton::clicked, this, [this, id] {
                const DevItem it = itemFor(id);
                if (!it.id.isEmpty()) DevView::perform(m_dm, it, DevView::Button::Action::hibernate);
            });
            connect(r.quit, &QAbstractButton::clicked, this, [this, id] {
                const DevItem it = itemFor(id);
                if (!it.id.isEmpty()) DevView::perform(m_dm, it, DevView::Button::Action::quit);
            });
            m_rowsLayout->addWidget(r.host);
            m_rows.append(r);
        }
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        const DevItem& item = items[i];
        Row& r = m_rows[i];
        r.icon->setItem(item);
        r.name->setText(DevView::shownName(item));
        r.detail->setText(L(DevView::detailLine(item)));
        r.toggle->setSymbol(item.frozen() ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
        r.hibernate->setEnabled(item.kind != DevKind::server);
    }
    m_message->setVisible(m_dm.message.has_value());
    if (m_dm.message) m_message->setText(L(*m_dm.message));
}
