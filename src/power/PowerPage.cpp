#include "power/PowerPage.h"

#include "metrics/Format.h"
#include "metrics/Store.h"
#include "ui/MonitoringWidgets.h"
#include "ui/SettingsWidgets.h"
#include "power/PowerPopover.h"
#include "ui/CardChrome.h"
#include "ui/Localized.h"
#include "ui/PageColors.h"
#include "ui/Picker.h"
#include "ui/RingGauge.h"
#include "ui/ShownWatch.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"
#include "ui/ViewPaint.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

using namespace PagePieces;

namespace {

// The state disc: the accent with a cup while on, surface2 with a moon while off.
class StateDisc : public QWidget {
public:
    explicit StateDisc(QWidget* parent) : QWidget(parent) { setFixedSize(96, 96); }
    void setOn(bool on) {
        if (m_on == on) return;
        m_on = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(10, 10, 76, 76);
        p.setPen(Qt::NoPen);
        p.setBrush(m_on ? Theme::accent() : Theme::surface2());
        p.drawEllipse(disc);
        drawSymbol(p, disc.adjusted(22, 22, -22, -22),
                   m_on ? QStringLiteral("cup.and.saucer.fill") : QStringLiteral("moon.zzz.fill"),
                   m_on ? QColor(Qt::white) : Theme::iconTint());
    }

private:
    bool m_on = true;
};

// A hairline at 30 % opacity.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::withOpacity(Theme::line(), 0.3 * Theme::line().alphaF() + 0.3));
    }
};

// A symbol alone, 18 points wide (a holder row's lead).
class SymbolIcon : public QWidget {
public:
    SymbolIcon(const QString& name, QWidget* parent) : QWidget(parent), m_name(name) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawSymbol(p, QRectF(rect()), m_name, Theme::iconTint());
    }

private:
    QString m_name;
};

QFont callout() { return ViewPaint::font(ViewPaint::TextStyle::callout); }
QFont caption() { return ViewPaint::font(ViewPaint::TextStyle::caption); }

QPushButton* smallButton(const QString& title, QWidget* parent = nullptr) {
    QPushButton* b = lButton(title, parent);
    b->setFont(ViewPaint::font(ViewPaint::TextStyle::caption, QFont::Medium));
    return b;
}

// The scope's label for the paused note: lower case, without its trailing " only".
QString pausedScope(PowerManager::Scope scope) {
    QString p = PowerManager::scopeLabel(scope).toLower();
    if (p.endsWith(QLatin1String(" only"))) p.chop(5);
    return p;
}

}  // namespace

const QVector<int>& PowerPage::sleepChoices() {
    static const QVector<int> list{0, 1, 2, 5, 10, 15, 30, 60, 120, 180};
    return list;
}

double PowerPage::fraction(const PowerManager& pm) {
    // No lock held (or none yet): nothing runs down, whatever the session's window.
    if (pm.notKeptAwake()) return 0;
    if (pm.remaining() && pm.startDate() && pm.endDate()) {
        const double total = double(pm.startDate()->msecsTo(*pm.endDate())) / 1000.0;
        return total > 0 ? *pm.remaining() / total : 0;
    }
    return pm.active() ? 1 : 0;
}

QString PowerPage::heroDetail(const PowerManager& pm, const QString& endTime) {
    // No lock held: why comes first, in the place the eye reads after the title.
    if (const auto reason = PowerText::notKeptAwakeReason(pm)) return *reason;
    if (!pm.active())
        return L(QStringLiteral(
            "Your computer follows the normal sleep schedule. Turn on to keep it awake for a chosen time."));
    QString out = pm.endDate() ? L(QStringLiteral("Until ") + endTime) : L(QStringLiteral("Until you turn it off"));
    // Paused by its scope.
    if (!pm.holding()) out += L(QStringLiteral(" · paused (%1 only)").arg(L(pausedScope(pm.scope()))));
    if (pm.lidActive()) out += L(QStringLiteral(" · lid-closed mode on"));
    return out;
}

std::optional<double> PowerPage::customMinutes(const QString& text) {
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace()) return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    // The C locale whatever the user's: "1.5" is one and a half everywhere.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    const double v = strtod_l(bytes.constData(), &end, c);
    if (end == bytes.constData() || *end != '\0') return std::nullopt;
    return v;
}

PowerPage::PowerPage(Store& store, PowerManager& pm, QWidget* parent) : PageView(store, parent), m_pm(pm) {
    QVBoxLayout* page = vbox(16, this);
    page->addWidget(buildHero());
    page->addWidget(buildDuration());
    page->addWidget(buildOptions());
    page->addWidget(buildStatus());
    page->addWidget(buildSystem());

    m_messageRow = new QWidget(this);
    QHBoxLayout* message = hbox(6, m_messageRow);
    auto* icon = new SymbolLabel(QString(), QStringLiteral("info.circle.fill"), m_messageRow);
    icon->setSymbolColor(Theme::orange());
    icon->setFont(callout());
    message->addWidget(icon, 0, Qt::AlignTop);
    m_message = new CaptionText(
        QString(), callout(), [] { return Theme::tintedText(Theme::orange()); }, m_messageRow);
    message->addWidget(m_message, 1);
    page->addWidget(m_messageRow);
    page->addStretch(1);

    connect(&m_pm, &PowerManager::changed, this, &PowerPage::refresh);
    ShownWatch::on(this, m_pm);
    refresh();
}

QWidget* PowerPage::buildHero() {
    GlassCard* hero = plainCard();
    QHBoxLayout* row = hbox(22);
    auto* disc = new StateDisc(hero);
    m_disc = disc;
    row->addWidget(disc, 0, Qt::AlignVCenter);

    QVBoxLayout* middle = vbox(8);
    middle->addStretch(1);
    m_title = text(QString(), ViewPaint::font(22, QFont::Bold), primaryColor(), hero);
    middle->addWidget(m_title);
    m_detail = new CaptionText(QString(), callout(), secondaryColor(), hero);
    middle->addWidget(m_detail);
    QHBoxLayout* controls = hbox(12);
    m_switch = new SwitchButton(hero);
    m_switch->setAccessibleName(L(QStringLiteral("Keep awake")));
    controls->addWidget(m_switch);
    QFont word = ViewPaint::font(ViewPaint::TextStyle::caption, QFont::Bold);
    word.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_status = text(
        QString(), word, [this] { return m_pm.active() ? Theme::iconTint() : Theme::muted(); }, hero);
    controls->addWidget(m_status);
    m_plus30 = smallButton(QStringLiteral("+30 min"), hero);
    m_plus60 = smallButton(QStringLiteral("+1 h"), hero);
    controls->addWidget(m_plus30);
    controls->addWidget(m_plus60);
    controls->addStretch(1);
    middle->addLayout(controls);
    middle->addStretch(1);
    row->addLayout(middle, 1);

    m_ring = new PowerRing(124, true, hero);
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    hero->body()->addLayout(row);

    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        if (on)
            m_pm.start();
        else
            m_pm.stop();
        refresh();
    });
    connect(m_plus30, &QPushButton::clicked, this, [this] { m_pm.extend(1800); });
    connect(m_plus60, &QPushButton::clicked, this, [this] { m_pm.extend(3600); });
    return hero;
}

QWidget* PowerPage::buildDuration() {
    GlassCard* c = card(QStringLiteral("Keep awake for"), QStringLiteral("timer"), Theme::orange());
    m_chips = new DurationChips(m_pm, 5, c);
    c->body()->addWidget(m_chips);
    QHBoxLayout* row = hbox(8);
    row->addWidget(text(L(QStringLiteral("Custom")), callout(), secondaryColor(), c));
    m_custom = new QLineEdit(c);
    m_custom->setPlaceholderText(L(QStringLiteral("minutes")));
    m_custom->setFixedWidth(90);
    row->addWidget(m_custom);
    m_set = lButton(QStringLiteral("Set"), c);
    row->addWidget(m_set);
    row->addStretch(1);
    m_selected = text(QString(), caption(), secondaryColor(), c);
    row->addWidget(m_selected);
    c->body()->addLayout(row);

    connect(m_custom, &QLineEdit::textChanged, this,
            [this] { m_set->setEnabled(customMinutes(m_custom->text()).has_value()); });
    connect(m_set, &QPushButton::clicked, this, [this] {
        const auto m = customMinutes(m_custom->text());
        if (!m || !std::isfinite(*m) || *m <= 0) return;
        const double seconds = *m * 60;
        // The duration texts work in whole seconds of a signed 64-bit count.
        if (std::ceil(seconds) >= 9.2e18) return;
        m_pm.setDuration(seconds);
        m_custom->clear();
    });
    m_set->setEnabled(false);
    return c;
}

QWidget* PowerPage::buildOptions() {
    GlassCard* c = card(QStringLiteral("Options"), QStringLiteral("slider.horizontal.3"), Theme::pink());
    m_scope = new Picker(QStringLiteral("Apply on"), Picker::Style::menu, c);
    for (PowerManager::Scope s : PowerManager::allScopes()) m_scope->addOption(PowerManager::scopeLabel(s), int(s));
    c->body()->addWidget(m_scope);
    m_display = new SwitchRow(QStringLiteral("Keep the display on too"), c);
    c->body()->addWidget(m_display);
    m_stop = new Picker(QStringLiteral("Stop when battery is below"), Picker::Style::menu, c);
    m_stop->addOption(QStringLiteral("Never"), 0);
    for (int v : {5, 10, 15, 20, 30}) m_stop->addVerbatimOption(QStringLiteral("%1%").arg(v), v);
    c->body()->addWidget(m_stop);
    c->body()->addWidget(new Divider(c));

    auto* lidBox = new QWidget(c);
    QVBoxLayout* lidColumn = vbox(2, lidBox);
    m_lid = new SwitchRow(QStringLiteral("Stay awake with the lid closed"), lidBox);
    lidColumn->addWidget(m_lid);
    lidColumn->addWidget(
        new CaptionText(L(QStringLiteral("Closing the lid does not put the computer to sleep, even on battery. Turns "
                                         "on when keep awake starts and reverts when it ends.")),
                        caption(), secondaryColor(), lidBox));
    c->body()->addWidget(lidBox);

    m_lidRow = new QWidget(c);
    QHBoxLayout* lidRow = hbox(8, m_lidRow);
    lidRow->addWidget(new PulseDot(Theme::orange(), m_lidRow));
    lidRow->addWidget(
        new CaptionText(
            L(QStringLiteral("Lid-closed mode is active. The computer won't sleep when you close the lid.")), callout(),
            primaryColor(), m_lidRow),
        1);
    m_turnOff = smallButton(QStringLiteral("Turn off"), m_lidRow);
    lidRow->addWidget(m_turnOff);
    c->body()->addWidget(m_lidRow);
    c->body()->addWidget(
        new CaptionText(L(QStringLiteral("Closing the lid on a running computer can trap heat. Keep it ventilated "
                                         "and out of a bag. Quitting Vorla releases keep awake.")),
                        caption(), secondaryColor(), c));

    connect(m_scope, &Picker::chosen, this,
            [this](const QVariant& tag) { m_pm.setScope(PowerManager::Scope(tag.toInt())); });
    connect(m_display, &SwitchRow::toggled, this, [this](bool on) { m_pm.setKeepDisplay(on); });
    connect(m_stop, &Picker::chosen, this, [this](const QVariant& tag) { m_pm.setStopAtBattery(tag.toInt()); });
    connect(m_lid, &SwitchRow::toggled, this, [this](bool on) { m_pm.setLidMode(on); });
    connect(m_turnOff, &QPushButton::clicked, this, [this] { m_pm.setLid(false); });
    return c;
}

QWidget* PowerPage::buildStatus() {
    GlassCard* c = card(QStringLiteral("What's keeping your computer awake"),
                        QStringLiteral("bolt.horizontal.circle.fill"), Theme::data());
    m_source = new KV(QStringLiteral("Power source"), QString(), QStringLiteral("powerplug.fill"), c);
    m_battery = new KV(QStringLiteral("Battery"), QString(), QStringLiteral("battery.100"), c);
    m_lidKV = new KV(QStringLiteral("Lid-closed mode"), QString(), QStringLiteral("laptopcomputer"), c);
    m_statusRows = {m_source, m_battery, m_lidKV};
    for (KV* kv : m_statusRows) c->body()->addWidget(kv);
    c->body()->addWidget(new Divider(c));
    m_noHolders =
        new CaptionText(L(QStringLiteral("No apps are preventing sleep right now.")), callout(), secondaryColor(), c);
    c->body()->addWidget(m_noHolders);
    m_holdersUnread = new CaptionText(
        L(QStringLiteral("The list of apps preventing sleep could not be read.")), callout(),
        [] { return Theme::tintedText(Theme::orange()); }, c);
    c->body()->addWidget(m_holdersUnread);
    m_holderBox = new QWidget(c);
    m_holderList = vbox(10, m_holderBox);
    c->body()->addWidget(m_holderBox);
    return c;
}

QWidget* PowerPage::buildSystem() {
    GlassCard* c = card(QStringLiteral("System sleep settings"), QStringLiteral("gearshape.2.fill"), Theme::purple());
    m_intro = new CaptionText(QString(), callout(), secondaryColor(), c);
    c->body()->addWidget(m_intro);
    QHBoxLayout* columns = hbox(24);
    for (const bool battery : {true, false}) {
        QVBoxLayout* col = vbox(10);
        auto* heading = lLabel(battery ? QStringLiteral("On battery") : QStringLiteral("On power adapter"),
                               battery ? QStringLiteral("battery.50") : QStringLiteral("powerplug.fill"), c);
        heading->setFont(ViewPaint::font(ViewPaint::TextStyle::headline, QFont::DemiBold));
        col->addWidget(heading);
        for (const bool display : {true, false}) {
            auto* picker = new Picker(display ? QStringLiteral("Display off") : QStringLiteral("Sleep after"),
                                      Picker::Style::menu, c);
            for (int m : sleepChoices()) picker->addOption(fmtMinutes(m), m);
            col->addWidget(picker);
            (battery ? (display ? m_displayB : m_sleepB) : (display ? m_displayC : m_sleepC)) = picker;
            connect(picker, &Picker::chosen, this,
                    [this, battery, display](const QVariant& tag) { editSetting(battery, display, tag.toInt()); });
        }
        SwitchRow* low = new SwitchRow(QStringLiteral("Low Power Mode"), c);
        col->addWidget(low);
        (battery ? m_lowBattery : m_lowAC) = low;
        connect(low, &SwitchRow::toggled, this, [this, battery](bool on) {
            m_pm.editSettings(m_pm.battery(), m_pm.ac(), battery ? on : m_pm.lowBattery(), battery ? m_pm.lowAC() : on);
        });
        col->addStretch(1);
        columns->addLayout(col, 1);
    }
    c->body()->addLayout(columns);
    m_displayUnknown = new CaptionText(
        L(QStringLiteral("This desktop keeps its own display-off time, which Vorla can neither read nor change.")),
        caption(), secondaryColor(), c);
    c->body()->addWidget(m_displayUnknown);
    m_sleepUnknown = new CaptionText(L(QStringLiteral("The sleep times could not be read from the login manager "
                                                      "(systemd-logind), so Vorla can neither show nor change them.")),
                                     caption(), secondaryColor(), c);
    c->body()->addWidget(m_sleepUnknown);

    QHBoxLayout* buttons = hbox(8);
    m_apply = lButton(QStringLiteral("Apply settings"), QStringLiteral("checkmark.circle.fill"), c);
    m_apply->setObjectName(QStringLiteral("PowerApply"));
    {
        // The purple darkened as far as its label needs to read; the symbol in the label's ink.
        const QColor fill = Theme::textFill(Theme::purple()), ink = Theme::inkOn(fill);
        m_apply->setStyleSheet(
            QStringLiteral("QPushButton#PowerApply { background: %1; color: %2; border: none;"
                           " border-radius: 6px; padding: 5px 12px; }"
                           "QPushButton#PowerApply:disabled { background: %3; }")
                .arg(Theme::hexName(fill), Theme::hexName(ink), Theme::withOpacity(fill, 0.45).name(QColor::HexArgb)));
        QPixmap mark(32, 32);
        mark.fill(Qt::transparent);
        QPainter p(&mark);
        p.setRenderHint(QPainter::Antialiasing);
        drawSymbol(p, QRectF(0, 0, 32, 32), QStringLiteral("checkmark.circle.fill"), ink);
        p.end();
        m_apply->setIcon(QIcon(mark));
    }
    buttons->addWidget(m_apply);
    m_reload = lButton(QStringLiteral("Reload"), c);
    buttons->addWidget(m_reload);
    m_progress = new QProgressBar(c);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(60, 8);
    buttons->addWidget(m_progress);
    buttons->addStretch(1);
    c->body()->addLayout(buttons);

    connect(m_apply, &QPushButton::clicked, this, [this] { m_pm.applySettings(); });
    connect(m_reload, &QPushButton::clicked, this, [this] { m_pm.reloadSettings(); });
    return c;
}

Picker* PowerPage::sleepPicker(bool battery, bool display) const {
    return battery ? (display ? m_displayB : m_sleepB) : (display ? m_displayC : m_sleepC);
}

void PowerPage::editSetting(bool battery, bool display, int minutes) {
    PowerProfile b = m_pm.battery(), a = m_pm.ac();
    PowerProfile& p = battery ? b : a;
    (display ? p.displaySleep : p.sleep) = minutes;
    m_pm.editSettings(b, a, m_pm.lowBattery(), m_pm.lowAC());
}

void PowerPage::syncHolders() {
    QVector<QUuid> ids;
    for (const PowerManager::SleepHolder& h : m_pm.holders()) ids << h.id;
    if (ids == m_holderIds) return;
    m_holderIds = ids;
    for (const HolderRow& r : m_holderRows) delete r.row;
    m_holderRows.clear();
    for (const PowerManager::SleepHolder& h : m_pm.holders()) {
        HolderRow r;
        r.row = new QWidget();
        QHBoxLayout* row = hbox(10, r.row);
        const bool endable = PowerManager::canEnd(h);
        row->addWidget(
            new SymbolIcon(endable ? QStringLiteral("cup.and.saucer.fill") : QStringLiteral("app.fill"), r.row));
        QVBoxLayout* texts = vbox(1);
        // The process and its reason are the machine's words: shown as they are.
        r.name = text(h.process, ViewPaint::font(ViewPaint::TextStyle::callout, QFont::Medium), primaryColor(), r.row);
        r.detail = text(L(h.kind) + QStringLiteral(" · ") + h.reason, caption(), secondaryColor(), r.row);
        r.detail->setElide(true);
        texts->addWidget(r.name);
        texts->addWidget(r.detail);
        row->addLayout(texts, 1);
        if (endable) {
            r.stop = smallButton(QStringLiteral("Stop"), r.row);
            row->addWidget(r.stop);
            const PowerManager::SleepHolder holder = h;
            connect(r.stop, &QPushButton::clicked, this, [this, holder] { m_pm.killHolder(holder); });
        }
        m_holderList->addWidget(r.row);
        m_holderRows << r;
    }
}

void PowerPage::refresh() {
    const PowerManager& pm = m_pm;
    // hero
    const bool awake = pm.keptAwake();
    static_cast<StateDisc*>(m_disc)->setOn(awake);
    m_title->setText(L(pm.notKeptAwake() ? QStringLiteral("Not keeping your computer awake")
                       : pm.active()     ? QStringLiteral("Keeping your computer awake")
                                         : QStringLiteral("Sleeping normally")));
    const QString endTime =
        pm.endDate() ? QLocale().toString(pm.endDate()->toLocalTime().time(), QLocale::ShortFormat) : QString();
    m_detail->setText(heroDetail(pm, endTime));
    // The switch shows the wish, which stays on while the locks are asked for again.
    m_switch->setChecked(pm.active());
    m_status->setText(L(pm.active() ? QStringLiteral("ON") : QStringLiteral("OFF")));
    // Without a lock nothing is counting down: no window to extend, no clock.
    const bool extendable = pm.keptAwake() && pm.endDate().has_value();
    m_plus30->setVisible(extendable);
    m_plus60->setVisible(extendable);
    const bool counting = pm.remaining() && pm.keptAwake();
    m_ring->set(fraction(pm), PowerText::countdown(pm), counting ? 19 : 30, PowerText::ringCaption(pm));

    // duration
    m_chips->refresh();
    m_selected->setText(
        L(QStringLiteral("Selected: ") + (pm.duration() ? fmtShort(*pm.duration()) : L(QStringLiteral("forever")))));

    // options
    m_scope->setValue(int(pm.scope()));
    m_display->setOn(pm.keepDisplay());
    m_stop->setValue(pm.stopAtBattery());
    m_lid->setOn(pm.lidMode());
    m_lidRow->setVisible(pm.lidActive());
    m_turnOff->setEnabled(!pm.busy());

    // status
    const std::optional<BatterySample>& b = m_store.battery();
    m_source->setValue(!b || b->onAC ? QStringLiteral("AC power") : QStringLiteral("Battery"));
    m_battery->setVisible(b.has_value());
    if (b)
        m_battery->setValue(QStringLiteral("%1%").arg(b->percent) +
                            (b->charging ? QStringLiteral(" · charging") : QString()));
    // A state: the switch beside it says "MATI", and so does this.
    m_lidKV->setValue(pm.lidActive() ? QStringLiteral("Active") : LState(QStringLiteral("Off")));
    m_noHolders->setVisible(pm.holders().isEmpty() && pm.holdersRead());
    m_holdersUnread->setVisible(!pm.holdersRead());
    m_holderBox->setVisible(!pm.holders().isEmpty());
    syncHolders();

    // system
    for (const bool battery : {true, false}) {
        const PowerProfile& p = battery ? pm.battery() : pm.ac();
        // A display-off time the desktop keeps to itself is neither shown nor offered.
        sleepPicker(battery, true)->setVisible(pm.displaySleepKnown());
        sleepPicker(battery, true)->setValue(pm.displaySleepKnown() ? p.displaySleep : -1);
        // A sleep time that could not be read shows no value.
        sleepPicker(battery, false)->setValue(pm.sleepKnown() ? p.sleep : -1);
        sleepPicker(battery, false)->setEnabled(pm.sleepKnown());
        // Only a power profile that was read is shown as a switch.
        lowPowerSwitch(battery)->setVisible(pm.lowPowerKnown());
        lowPowerSwitch(battery)->setOn(battery ? pm.lowBattery() : pm.lowAC());
    }
    m_intro->setText(
        L(pm.sleepNeedsAdmin()
              ? QStringLiteral("Change when your computer sleeps on its own. A new sleep time is set by the login "
                               "manager, which asks an administrator to approve it.")
              : QStringLiteral("Change when your computer sleeps on its own. These are the desktop's own power "
                               "settings: applying them asks for no password.")));
    m_sleepUnknown->setVisible(!pm.sleepKnown());
    m_apply->setEnabled(pm.settingsDirty() && !pm.busy());
    m_reload->setEnabled(pm.settingsDirty());
    m_progress->setVisible(pm.busy());
    m_displayUnknown->setVisible(!pm.displaySleepKnown());

    // message
    m_message->setText(pm.message() ? L(*pm.message()) : QString());
    m_messageRow->setVisible(pm.message().has_value());
}
