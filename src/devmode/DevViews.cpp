#include "devmode/DevViews.h"

#include "metrics/Format.h"
#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "ui/SettingsWidgets.h"
#include "platform/Log.h"
#include "ui/Bars.h"
#include "ui/CardChrome.h"
#include "ui/Chip.h"
#include "ui/Lang.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"
#include "ui/ViewPaint.h"

#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextStream>
#include <cmath>
#include <memory>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>

using namespace PagePieces;

namespace DevView {

// ---- Rules

bool forceOffered(const DevItem& item, const DevManager& dm, const QDateTime& now) {
    const auto it = dm.quitAsked.constFind(item.id);
    if (it == dm.quitAsked.cend()) return false;
    return it.value().msecsTo(now) > 3000;
}

QVector<Button> actionButtons(const DevItem& item, const DevManager& dm, const QDateTime& now) {
    QVector<Button> out;
    using A = Button::Action;
    using T = Button::Tint;
    if (item.frozen()) {
        if (item.paused())
            out.append({A::wake, QStringLiteral("Resume"), QStringLiteral("play.fill"), {}, T::accent});
        else
            out.append({A::wake, QStringLiteral("Wake"), QStringLiteral("sun.max.fill"), {}, T::accent});
    } else {
        out.append({A::pause, QStringLiteral("Pause"), QStringLiteral("pause.fill"),
                    QStringLiteral("Freeze it: 0% CPU/GPU, memory stays. Resume any time."), T::none});
        const bool browser = item.kind == DevKind::browser;
        out.append({A::hibernate, browser ? QStringLiteral("Hibernate tabs") : QStringLiteral("Hibernate"),
                    QStringLiteral("moon.zzz.fill"),
                    browser ? QStringLiteral("Freeze all tabs; the browser window stays open.")
                            : QStringLiteral("Quit now and reopen with Wake."),
                    T::accent, item.kind != DevKind::server});
    }
    if (forceOffered(item, dm, now))
        out.append(
            {A::forceQuit, QStringLiteral("Force"), QStringLiteral("xmark.octagon.fill"), {}, T::red, true, true});
    else
        out.append({A::quit, QStringLiteral("Off"), QStringLiteral("power"), QStringLiteral("Quit it (graceful)."),
                    T::red, true, true});
    return out;
}

void perform(DevManager& dm, const DevItem& item, Button::Action action) {
    switch (action) {
    case Button::Action::wake: dm.wake(item); break;
    case Button::Action::pause:
        dm.signal(item.procs, SIGSTOP);
        dm.scan();
        break;
    case Button::Action::hibernate: {
        // The task runs on by itself; the view does not wait for it.
        auto task = dm.hibernate(item);
        break;
    }
    case Button::Action::quit: {
        auto task = dm.quit(item);
        break;
    }
    case Button::Action::forceQuit: dm.forceQuit(item); break;
    }
}

std::optional<Status> status(const DevItem& item) {
    if (item.paused()) return Status{QStringLiteral("Paused"), Theme::warn()};
    if (item.tabsHibernated()) return Status{QStringLiteral("Tabs hibernated"), Theme::iconTint()};
    return std::nullopt;
}

QString kindSymbol(DevKind kind) {
    switch (kind) {
    case DevKind::simulator: return QStringLiteral("iphone.gen3");
    case DevKind::emulator: return QStringLiteral("apps.iphone");
    case DevKind::browser: return QStringLiteral("globe");
    case DevKind::app: return QStringLiteral("app.dashed");
    case DevKind::server: return QStringLiteral("terminal.fill");
    }
    return QStringLiteral("app.dashed");
}

QString levelWord(double watts) {
    if (watts < 1) return QStringLiteral("Low");
    if (watts < 3) return QStringLiteral("Medium");
    return QStringLiteral("High");
}

QString heatWord(double watts) {
    if (watts < 1) return QStringLiteral("Cool");
    if (watts < 4) return QStringLiteral("Warm");
    return QStringLiteral("Hot");
}

QString processCount(int n) { return fmtCount(n, u"process", u"processes"); }

QString shownName(const DevItem& item) { return item.id == QLatin1String("srv") ? L(item.name) : item.name; }

bool isAIAssistant(const QString& name) {
    static const QStringList names = {QStringLiteral("Claude"), QStringLiteral("claude"), QStringLiteral("Codex"),
                                      QStringLiteral("ChatGPT")};
    return names.contains(name);
}

QString powerDownTitle(DevMode mode, int included) {
    return devModeTitle(mode) + QStringLiteral(" all (") + QString::number(included) + QLatin1Char(')');
}

QString detailLine(const DevItem& item) {
    QString s = fmtBytes(item.ramMB() * 1048576.0) + QStringLiteral(" · ") + QString::asprintf("%.1f", item.watts()) +
                QStringLiteral(" W");
    if (item.paused())
        s += QStringLiteral(" · paused");
    else if (item.tabsHibernated())
        s += QStringLiteral(" · hibernated");
    return s;
}

QString quitAgo(const QDateTime& when, const QDateTime& now) {
    const qint64 secs = std::max<qint64>(0, when.secsTo(now));
    const qint64 mins = secs / 60, hours = secs / 3600;
    const qint64 days = when.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (secs < 60) return QStringLiteral("Quit just now");
    if (mins == 1) return QStringLiteral("Quit 1 minute ago");
    if (hours == 0) return QStringLiteral("Quit %1 minutes ago").arg(mins);
    if (days <= 0 || hours < 12) {
        if (hours == 1) return QStringLiteral("Quit 1 hour ago");
        return QStringLiteral("Quit %1 hours ago").arg(hours);
    }
    if (days == 1) return QStringLiteral("Quit yesterday");
    return QStringLiteral("Quit %1 days ago").arg(days);
}

QString recordDetail(const HibernatedItem& record, const QDateTime& now) {
    if (record.avd) return *record.avd;
    return quitAgo(record.date, now);
}

QString recordSymbol(const QString& kind) {
    if (kind == QLatin1String("emu")) return QStringLiteral("apps.iphone");
    return QStringLiteral("app.dashed");
}

// ---- Confirmation

namespace {
DevManager::Confirm& installedConfirm() {
    static DevManager::Confirm confirm;
    return confirm;
}
}  // namespace

QMessageBox* confirmBox(const DevManager::PowerDownText& t, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(L(t.title));
    box->setText(L(t.title));
    // The lines name items from the machine: shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(t.lines + QStringLiteral("\n\n") + L(t.sentence));
    // The box's text format leaves its informative text to guess; a name
    // with a tag in it would be drawn as markup, links and images included.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    QPushButton* go = box->addButton(escapeMnemonic(L(t.button)), QMessageBox::AcceptRole);
    box->addButton(escapeMnemonic(L(QStringLiteral("Cancel"))), QMessageBox::RejectRole);
    box->setDefaultButton(go);
    return box;
}

DevManager::Confirm confirmDialog(QWidget* parent) {
    QPointer<QWidget> guarded(parent);
    return [guarded](const DevManager::PowerDownText& t) {
        std::unique_ptr<QMessageBox> box(confirmBox(t, guarded ? guarded->window() : nullptr));
        QAbstractButton* go = box->defaultButton();
        box->exec();
        return box->clickedButton() == go;
    };
}

void setConfirm(DevManager::Confirm confirm) { installedConfirm() = std::move(confirm); }

DevManager::Confirm confirmOverride() { return installedConfirm(); }

DevManager::Confirm confirmFor(QWidget* parent) {
    if (installedConfirm()) return installedConfirm();
    return confirmDialog(parent);
}

// ---- Icon

QPixmap appIcon(const QString& appPath, int size) {
    if (!appPath.endsWith(QLatin1String(".desktop"))) return {};
    QFile f(appPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&f);
    bool main = false;
    QString name;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('[')))
            main = line == QLatin1String("[Desktop Entry]");
        else if (main && line.startsWith(QLatin1String("Icon="))) {
            name = line.mid(5).trimmed();
            break;
        }
    }
    if (name.isEmpty()) return {};
    const QIcon icon = QFileInfo(name).isAbsolute() ? QIcon(name) : QIcon::fromTheme(name);
    if (icon.isNull()) return {};
    return icon.pixmap(size, size);
}

Icon::Icon(QWidget* parent) : QWidget(parent) { setFixedSize(36, 36); }

void Icon::setItem(const DevItem& item) {
    const QString path =
        (item.kind == DevKind::browser || item.kind == DevKind::app) && item.appPath ? *item.appPath : QString();
    const QString symbol = kindSymbol(item.kind);
    if (path == m_appPath && symbol == m_symbol) return;
    m_appPath = path;
    m_symbol = symbol;
    m_icon = path.isEmpty() ? QPixmap() : appIcon(path, 72);
    update();
}

void Icon::setScale(double scale, int frame) {
    m_scale = scale;
    setFixedSize(frame, frame);
    update();
}

void Icon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double side = 36 * m_scale;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    if (!m_icon.isNull()) {
        p.drawPixmap(r, m_icon, QRectF(m_icon.rect()));
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::surface2());
    p.drawRoundedRect(r, 10 * m_scale, 10 * m_scale);
    const double s = 18 * m_scale;
    ViewPaint::symbol(p, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), m_symbol, Theme::iconTint());
}

// ---- Actions

namespace {
QColor tintColor(Button::Tint t) {
    switch (t) {
    case Button::Tint::none: return {};
    case Button::Tint::accent: return Theme::accent();
    case Button::Tint::red: return Theme::red();
    }
    return {};
}
}  // namespace

Actions::Actions(DevManager& dm, QWidget* parent) : QWidget(parent), m_dm(dm) {
    m_row = hbox(6, this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Actions::setItem(const DevItem& item) {
    m_item = item;
    const QVector<Button> models = actionButtons(item, m_dm, QDateTime::currentDateTime());
    if (models == m_models && !m_buttons.isEmpty()) return;
    m_models = models;
    rebuild();
}

void Actions::rebuild() {
    for (PushButton* b : m_buttons) delete b;
    m_buttons.clear();
    for (const Button& model : m_models) {
        auto* b =
            new PushButton(L(model.title), model.symbol, PushButton::Style::bordered, PushButton::Size::small, this);
        b->setTint(tintColor(model.tint));
        b->setEnabled(model.enabled);
        if (model.destructive) setButtonRole(b, ButtonRole::destructive);
        if (!model.tooltip.isEmpty()) help(b, model.tooltip);
        const Button::Action action = model.action;
        connect(b, &QAbstractButton::clicked, this, [this, action] { perform(m_dm, m_item, action); });
        m_row->addWidget(b, 0, Qt::AlignVCenter);
        m_buttons.append(b);
    }
    updateGeometry();
}

// ---- ProcTable

namespace {
constexpr double kPid = 60, kCpu = 56, kMem = 80, kPow = 64, kRow = 16, kHeader = 14;
}

ProcTable::ProcTable(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

QVector<DevProc> ProcTable::shownRows(const QVector<DevProc>& procs) {
    QVector<DevProc> sorted = procs;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const DevProc& a, const DevProc& b) { return a.ramMB > b.ramMB; });
    if (sorted.size() > 8) sorted.resize(8);
    return sorted;
}

void ProcTable::setProcs(const QVector<DevProc>& procs) {
    const QVector<DevProc> rows = shownRows(procs);
    const int more = std::max(0, int(procs.size()) - 8);
    const bool resize = rows.size() != m_rows.size() || more != m_more;
    m_rows = rows;
    m_more = more;
    if (resize) {
        updateGeometry();
        setFixedHeight(sizeHint().height());
    }
    update();
}

QSize ProcTable::sizeHint() const {
    const double h = kHeader + 6 + m_rows.size() * (kRow + 6) + (m_more > 0 ? kHeader + 6 : 0);
    return {320, int(std::ceil(h))};
}

QSize ProcTable::minimumSizeHint() const { return {240, sizeHint().height()}; }

void ProcTable::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double w = width();
    const double nameW = std::max(40.0, w - kPid - kCpu - kMem - kPow);
    auto cells = [&](double y, double h, const QStringList& texts) {
        double x = 0;
        p.drawText(QRectF(x, y, nameW - 6, h), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(texts[0], Qt::ElideRight, int(nameW - 6)));
        x += nameW;
        const double widths[] = {kPid, kCpu, kMem, kPow};
        for (int i = 0; i < 4; ++i) {
            p.drawText(QRectF(x, y, widths[i], h), Qt::AlignRight | Qt::AlignVCenter, texts[i + 1]);
            x += widths[i];
        }
    };
    p.setFont(ViewPaint::font(ViewPaint::TextStyle::caption2, QFont::DemiBold));
    p.setPen(ViewPaint::secondary());
    cells(0, kHeader,
          {L(QStringLiteral("Process")), L(QStringLiteral("PID")), L(QStringLiteral("CPU")),
           L(QStringLiteral("Memory")), L(QStringLiteral("Power"))});
    double y = kHeader + 6;
    p.setFont(ViewPaint::monoDigits(ViewPaint::font(ViewPaint::TextStyle::caption)));
    for (const DevProc& proc : m_rows) {
        p.setPen(proc.stopped ? Theme::orange() : ViewPaint::primary());
        // The name is the process's own: never translated.
        cells(y, kRow,
              {proc.name, QString::number(proc.id), L(QString::asprintf("%.1f%%", proc.cpu)),
               L(fmtBytes(proc.ramMB * 1048576.0)), L(QString::asprintf("%.2f W", proc.watts))});
        y += kRow + 6;
    }
    if (m_more > 0) {
        p.setFont(ViewPaint::font(ViewPaint::TextStyle::caption2));
        p.setPen(ViewPaint::secondary());
        p.drawText(QRectF(0, y, w, kHeader), Qt::AlignLeft | Qt::AlignVCenter,
                   L(QStringLiteral("+ %1 more").arg(m_more)));
    }
}

// ---- ItemCard

namespace {
// A hairline across the card at 30 % opacity.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::withOpacity(ViewPaint::secondary(), 0.3));
    }
};
}  // namespace

ItemCard::ItemCard(const DevItem& item, DevManager& dm, const Store& store, QWidget* parent)
    : GlassCard(QString(), QString(), Qt::white, nullptr, parent), m_dm(dm), m_store(store), m_item(item) {
    QHBoxLayout* header = hbox(12);
    m_icon = new Icon();
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    QVBoxLayout* titles = vbox(3);
    m_name = text(QString(), ViewPaint::font(ViewPaint::TextStyle::headline, QFont::DemiBold), primaryColor());
    m_name->setElide(true);
    titles->addWidget(m_name);
    QHBoxLayout* chips = hbox(6);
    const QFont chipFont = ViewPaint::font(ViewPaint::TextStyle::caption2, QFont::DemiBold);
    m_kind = new Chip(QString(), QString(), chipFont, QMarginsF(7, 2, 7, 2));
    m_status = new Chip(QString(), QString(), ViewPaint::font(ViewPaint::TextStyle::caption2, QFont::Bold),
                        QMarginsF(7, 2, 7, 2));
    m_count = text(QString(), ViewPaint::font(ViewPaint::TextStyle::caption2), secondaryColor());
    chips->addWidget(m_kind, 0, Qt::AlignVCenter);
    chips->addWidget(m_status, 0, Qt::AlignVCenter);
    chips->addWidget(m_count, 0, Qt::AlignVCenter);
    chips->addStretch(1);
    titles->addLayout(chips);
    header->addLayout(titles, 1);
    m_actions = new Actions(dm);
    header->addWidget(m_actions, 0, Qt::AlignVCenter);
    body()->addLayout(header);

    QHBoxLayout* gauges = hbox(16);
    for (int i = 0; i < 5; ++i) {
        auto* bar = new GlowBar();
        bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        gauges->addWidget(bar, 1, Qt::AlignTop);
        m_gauges.append(bar);
    }
    body()->addLayout(gauges);

    m_details = new PushButton(QString(), QStringLiteral("chevron.down"), PushButton::Style::borderless,
                               PushButton::Size::small);
    QHBoxLayout* detailsRow = hbox(0);
    detailsRow->addWidget(m_details);
    detailsRow->addStretch(1);
    body()->addLayout(detailsRow);
    connect(m_details, &QAbstractButton::clicked, this, [this] { setOpen(!m_open); });

    m_block = new QWidget(this);
    QVBoxLayout* block = vbox(10, m_block);
    block->addWidget(new Divider(m_block));
    m_locationRow = new KV(QStringLiteral("Location"), QString(), KV::Verbatim::value, QStringLiteral("folder"));
    m_location = m_locationRow;
    block->addWidget(m_location);
    auto* ai = new Chip(L(QStringLiteral("May be hosting an active AI session. Turning it off stops that session.")),
                        QStringLiteral("exclamationmark.triangle.fill"), ViewPaint::font(ViewPaint::TextStyle::caption),
                        QMarginsF(0, 0, 0, 0));
    ai->set(ai->text(), Theme::orange(), Qt::transparent);
    m_ai = ai;
    block->addWidget(m_ai);
    m_table = new ProcTable();
    block->addWidget(m_table);
    m_include = new SwitchRow(QStringLiteral("Include in “Power down all”"));
    m_include->setFont(ViewPaint::font(ViewPaint::TextStyle::callout));
    block->addWidget(m_include);
    connect(m_include, &SwitchRow::toggled, this, [this](bool on) {
        QSet<QString> ex = m_dm.excluded();
        if (on)
            ex.remove(m_item.id);
        else
            ex.insert(m_item.id);
        m_dm.setExcluded(ex);
        refresh();
    });
    body()->addWidget(m_block);
    m_block->hide();

    m_fade = new QGraphicsOpacityEffect(this);
    m_fade->setOpacity(0.7);
    m_fade->setEnabled(false);
    setGraphicsEffect(m_fade);
    refresh();
}

void ItemCard::setItem(const DevItem& item) {
    m_item = item;
    refresh();
}

void ItemCard::setOpen(bool open) {
    m_open = open;
    refresh();
}

QString ItemCard::statusText() const { return m_status->isVisibleTo(this) ? m_status->text() : QString(); }
QString ItemCard::countText() const { return m_count->text(); }
bool ItemCard::dimmed() const { return m_fade->isEnabled(); }

void ItemCard::refresh() {
    m_icon->setItem(m_item);
    m_name->setText(shownName(m_item));
    m_kind->set(L(devKindTitle(m_item.kind)), Theme::iconTint(), Theme::withOpacity(Theme::iconTint(), 0.2));
    m_kind->setSymbol(kindSymbol(m_item.kind));
    const std::optional<Status> st = status(m_item);
    m_status->setVisible(st.has_value());
    if (st) m_status->set(L(st->text), st->color, Theme::withOpacity(st->color, 0.25));
    m_count->setText(L(processCount(int(m_item.procs.size()))));
    m_actions->setItem(m_item);

    double ram = 0, cpu = 0, watts = 0;
    for (const DevProc& p : m_item.procs) {
        ram += p.ramMB;
        cpu += p.cpu;
        watts += p.watts;
    }
    const double totalMB = std::max(1.0, double(m_store.mem().total) / 1048576.0);
    const int cores = std::max(1, m_store.coreCount());
    auto colors = [](Page page) {
        const PageColorPair c = pageColors(page);
        return QList<QColor>{c[0], c[1]};
    };
    const QList<QColor> data{Theme::data(), Theme::data()};
    const GlowBar::Values values[5] = {
        {QStringLiteral("Memory"), ram / totalMB, colors(Page::ram), fmtBytes(ram * 1048576.0)},
        {QStringLiteral("CPU"), cpu / (cores * 100.0), colors(Page::cpu), QString::asprintf("%.0f%%", cpu)},
        {QStringLiteral("GPU"), m_item.gpu, colors(Page::gpu), QString::asprintf("%.0f%%", 100.0 * m_item.gpu)},
        {QStringLiteral("Battery"), watts / 6.0, data,
         QStringLiteral("%1 W · %2").arg(QString::asprintf("%.2f", watts), levelWord(watts))},
        {QStringLiteral("Heat (est.)"), std::min(1.0, watts / 8.0), data, heatWord(watts), true},
    };
    // Scans come every few seconds with mostly the same figures: unchanged
    // gauges are not repainted.
    for (int i = 0; i < 5; ++i) {
        const GlowBar::Values& had = m_gauges[i]->values();
        if (had.label == values[i].label && had.value == values[i].value && had.text == values[i].text &&
            had.colors == values[i].colors && had.heat == values[i].heat)
            continue;
        m_gauges[i]->setValues(values[i]);
    }

    const bool open = m_open;
    m_details->setShown(L(open ? QStringLiteral("Hide details") : QStringLiteral("Details")));
    m_details->setSymbol(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    m_details->setTint(Theme::iconTint());
    m_block->setVisible(open);
    if (open) {
        m_location->setVisible(m_item.appPath.has_value());
        if (m_item.appPath) m_locationRow->setValue(*m_item.appPath);
        m_ai->setVisible(isAIAssistant(m_item.name));
        m_table->setProcs(m_item.procs);
        m_include->setOn(!m_dm.excluded().contains(m_item.id));
    }
    m_fade->setEnabled(m_dm.excluded().contains(m_item.id));
}

}  // namespace DevView
