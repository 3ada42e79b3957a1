#include "power/PowerPopover.h"

#include "metrics/Format.h"
#include "ui/SettingsWidgets.h"
#include "ui/CardChrome.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/RingGauge.h"
#include "ui/ShownWatch.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace {
QList<QColor> powerColors() {
    const PageColorPair pair = pageColors(Page::power);
    return {pair[0], pair[1]};
}
std::function<QColor()> secondary() {
    return [] { return Theme::withOpacity(Theme::text(), 0.62); };
}
}  // namespace

namespace PowerText {
QString countdown(const PowerManager& pm) {
    if (!pm.active()) return QStringLiteral("Off");
    // Keep awake holds no lock, or none yet: nothing is running down.
    if (pm.notKeptAwake()) return QStringLiteral("—");
    if (!pm.remaining()) return QStringLiteral("∞");
    return fmtCountdown(*pm.remaining());
}

std::optional<QString> notKeptAwakeReason(const PowerManager& pm) {
    if (pm.asking()) return L(QStringLiteral("Asking for the sleep locks…"));
    if (!pm.notKeptAwake() || !pm.lockProblem()) return std::nullopt;
    return L(*pm.lockProblem()) + QLatin1Char(' ') + L(QStringLiteral("Asking again every 30 s."));
}

QString ringCaption(const PowerManager& pm) {
    if (!pm.active()) return QStringLiteral("idle");
    if (pm.asking()) return QStringLiteral("asking");
    if (pm.lockProblem()) return QStringLiteral("no lock");
    if (pm.notKeptAwake()) return QStringLiteral("paused");
    return pm.remaining() ? QStringLiteral("remaining") : QStringLiteral("no limit");
}
}  // namespace PowerText

// ---- DurationChip

DurationChip::DurationChip(const QString& shown, QWidget* parent) : HoverButton(parent) {
    setText(shown);
    setAccessibleName(shown);
    setCursor(Qt::PointingHandCursor);
    setFont(ViewPaint::font(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DurationChip::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

QSize DurationChip::sizeHint() const {
    const QFontMetrics fm(font());
    return {std::max(10, fm.horizontalAdvance(text()) + 16), fm.height() + 16};
}

QSize DurationChip::minimumSizeHint() const { return {10, sizeHint().height()}; }

void DurationChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 10, 10);
    const PageFill selected = pageTextFill(Page::power, r);
    if (m_selected)
        p.fillPath(shape, selected.fill);
    else
        p.fillPath(shape, Theme::surface2());
    if (isDown() || underMouse()) p.fillPath(shape, Theme::withOpacity(Theme::text(), isDown() ? 0.10 : 0.05));
    p.setPen(QPen(m_selected ? Theme::accent() : Theme::line(), 1));
    p.drawPath(shape);
    p.setPen(m_selected ? selected.ink : Theme::text());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- DurationChips

DurationChips::DurationChips(PowerManager& pm, int columns, QWidget* parent) : QWidget(parent), m_pm(pm) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const auto& list = PowerManager::durations();
    for (int i = 0; i < list.size(); ++i) {
        const PowerManager::Duration d = list[i];
        auto* chip = new DurationChip(d.seconds ? L(d.label) : QStringLiteral("∞"), this);
        help(chip, d.label);
        grid->addWidget(chip, i / columns, i % columns);
        connect(chip, &QAbstractButton::clicked, this, [this, d] { m_pm.setDuration(d.seconds); });
        m_chips << chip;
    }
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    refresh();
}

int DurationChips::selectedIndex() const {
    const auto& list = PowerManager::durations();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].seconds == m_pm.duration()) return i;
    return -1;
}

void DurationChips::refresh() {
    const int selected = selectedIndex();
    for (int i = 0; i < m_chips.size(); ++i) m_chips[i]->setSelected(i == selected);
}

// ---- PowerRing

namespace {
// `f` made smaller, when needed, until `text` is at most `width` wide.
QFont fitted(QFont f, const QString& text, double width) {
    // Text widths do not scale exactly with the size (hinting): a few tries.
    for (int i = 0; i < 8; ++i) {
        const double advance = QFontMetricsF(f).horizontalAdvance(text);
        if (advance <= width || f.pointSizeF() <= 1) break;
        f.setPointSizeF(std::max(1.0, f.pointSizeF() * width / advance * 0.98));
    }
    return f;
}
}  // namespace

PowerRing::PowerRing(double size, bool withCaption, QWidget* parent) : QWidget(parent), m_size(size) {
    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    m_ring = new Ring(0, powerColors(), size, QStringLiteral(" "), std::nullopt, this);
    // A session that is off shows an empty track, not a dot.
    m_ring->setZeroDot(false);
    stack->addWidget(m_ring, 0, 0, Qt::AlignCenter);
    auto* centre = new QVBoxLayout();
    centre->setSpacing(1);
    centre->setAlignment(Qt::AlignCenter);
    m_countdown = new ChromeText(
        QString(), ViewPaint::font(15, QFont::DemiBold), [] { return Theme::text(); }, this);
    centre->addWidget(m_countdown, 0, Qt::AlignHCenter);
    if (withCaption) {
        m_caption = new ChromeText(QString(), ViewPaint::font(ViewPaint::TextStyle::caption2), secondary(), this);
        centre->addWidget(m_caption, 0, Qt::AlignHCenter);
    }
    stack->addLayout(centre, 0, 0, Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PowerRing::set(double value, const QString& countdown, double countdownPx, const QString& caption) {
    m_ring->setColors(powerColors());
    m_ring->setValue(value);
    // Each line keeps clear of the stroke in every language ("Off" is longer in Malay).
    const QString shown = LState(countdown);
    const QFont f = fitted(ViewPaint::monoDigits(ViewPaint::font(countdownPx, QFont::DemiBold)), shown, textWidth());
    if (m_countdown->font() != f) m_countdown->setFont(f);
    m_countdown->setText(shown);
    if (m_caption) {
        const QString cap = L(caption);
        const QFont c = fitted(ViewPaint::font(ViewPaint::TextStyle::caption2), cap, textWidth());
        if (m_caption->font() != c) m_caption->setFont(c);
        m_caption->setText(cap);
    }
}

double PowerRing::innerDiameter() const { return m_size - Ring::metrics(m_size).lineWidth; }

// Lines sit above and below the centre, where the circle is narrower than
// its diameter: a little less than it leaves them clear of the stroke.
double PowerRing::textWidth() const { return innerDiameter() * 0.84; }

QString PowerRing::countdown() const { return m_countdown->text(); }
QString PowerRing::caption() const { return m_caption ? m_caption->text() : QString(); }

// ---- PowerPopupContent

double PowerPopupContent::ringValue(const PowerManager& pm) {
    if (!pm.keptAwake()) return 0;
    if (pm.remaining() && pm.startDate() && pm.endDate()) {
        const double window = double(pm.startDate()->msecsTo(*pm.endDate())) / 1000.0;
        return *pm.remaining() / std::max(1.0, window);
    }
    return 1;
}

PowerPopupContent::PowerPopupContent(PowerManager& pm, QWidget* parent) : QWidget(parent), m_pm(pm) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    m_ring = new PowerRing(84, false, this);
    header->addWidget(m_ring, 0, Qt::AlignVCenter);
    auto* side = new QVBoxLayout();
    side->setSpacing(8);
    side->addStretch(1);
    m_title = new ChromeText(
        QString(), ViewPaint::font(ViewPaint::TextStyle::headline, QFont::DemiBold), [] { return Theme::text(); },
        this);
    side->addWidget(m_title);
    m_reason = new CaptionText(
        QString(), ViewPaint::font(ViewPaint::TextStyle::caption), [] { return Theme::orange(); }, this);
    side->addWidget(m_reason);
    auto* switchRow = new QHBoxLayout();
    m_switch = new SwitchButton(this);
    m_switch->setAccessibleName(L(QStringLiteral("Keep awake")));
    switchRow->addWidget(m_switch);
    m_status = new ChromeText(
        QString(), ViewPaint::font(ViewPaint::TextStyle::caption, QFont::Bold),
        [this] { return m_pm.active() ? Theme::iconTint() : Theme::muted(); }, this);
    switchRow->addWidget(m_status);
    switchRow->addStretch(1);
    side->addLayout(switchRow);
    side->addStretch(1);
    header->addLayout(side, 1);
    column->addLayout(header);

    m_chips = new DurationChips(pm, 3, this);
    column->addWidget(m_chips);

    m_display = new SwitchRow(QStringLiteral("Display stays on"), this);
    m_display->setFont(ViewPaint::font(ViewPaint::TextStyle::callout));
    column->addWidget(m_display);
    m_lid = new SwitchRow(QStringLiteral("Lid closed"), this);
    m_lid->setFont(ViewPaint::font(ViewPaint::TextStyle::callout));
    column->addWidget(m_lid);

    m_lidLine = lLabel(QStringLiteral("Lid-closed mode active"), QStringLiteral("laptopcomputer"), this);
    m_lidLine->setFont(ViewPaint::font(ViewPaint::TextStyle::caption));
    m_lidLine->setColor(Theme::orange());
    m_lidLine->setSymbolColor(Theme::orange());
    column->addWidget(m_lidLine);
    m_message = new CaptionText(QString(), ViewPaint::font(ViewPaint::TextStyle::caption), secondary(), this);
    column->addWidget(m_message);

    // The switch shows `active`; turning it asks the manager and never sets it.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        if (on)
            m_pm.start();
        else
            m_pm.stop();
        refresh();
    });
    connect(m_display, &SwitchRow::toggled, this, [this](bool on) { m_pm.setKeepDisplay(on); });
    connect(m_lid, &SwitchRow::toggled, this, [this](bool on) { m_pm.setLidMode(on); });
    connect(&m_pm, &PowerManager::changed, this, &PowerPopupContent::refresh);
    ShownWatch::on(this, m_pm);
    refresh();
}

void PowerPopupContent::refresh() {
    const PowerManager& pm = m_pm;
    m_ring->set(ringValue(pm), PowerText::countdown(pm), pm.remaining() && pm.keptAwake() ? 15 : 24);
    const std::optional<QString> reason = PowerText::notKeptAwakeReason(pm);
    m_title->setText(L(pm.notKeptAwake() ? QStringLiteral("Not kept awake")
                       : pm.active()     ? QStringLiteral("Keeping awake")
                                         : QStringLiteral("Sleeping normally")));
    m_reason->setText(reason.value_or(QString()));
    m_reason->setVisible(reason.has_value());
    m_status->setText(L(pm.active() ? QStringLiteral("ON") : QStringLiteral("OFF")));
    m_switch->setChecked(pm.active());
    m_chips->refresh();
    m_display->setOn(pm.keepDisplay());
    m_lid->setOn(pm.lidMode());
    m_lidLine->setVisible(pm.lidActive());
    m_message->setText(pm.message() ? L(*pm.message()) : QString());
    m_message->setVisible(pm.message().has_value());
    update();
}
