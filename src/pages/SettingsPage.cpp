#include "pages/SettingsPage.h"

#include "ui/FlowGrid.h"

#include "metrics/Store.h"
#include "ui/PageHost.h"
#include "pages/SettingsCards.h"
#include "pages/SettingsFile.h"
#include "ui/SettingsWidgets.h"
#include "platform/Autostart.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "ui/Localized.h"
#include "ui/PageHeader.h"
#include "ui/Picker.h"
#include "ui/Theme.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString chooseWithDialog(SettingsPage::FileDialog kind, QWidget* parent) {
    const QString filter = QStringLiteral("JSON (*.json)");
    if (kind == SettingsPage::FileDialog::save)
        return QFileDialog::getSaveFileName(parent, L(QStringLiteral("Export…")),
                                            QDir::home().filePath(QString::fromLatin1(SettingsFile::proposedName)),
                                            filter);
    return QFileDialog::getOpenFileName(parent, L(QStringLiteral("Import…")), QDir::homePath(), filter);
}

// "2 sec": the whole number of seconds (the translation makes it "2 saat").
QString intervalText(double seconds) { return QStringLiteral("%1 sec").arg(qRound(seconds)); }

}  // namespace

SettingsPage::SettingsPage(Store& store, Defaults& settings, QWidget* parent)
    : PageView(store, parent), m_settings(settings), m_chooser(chooseWithDialog) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_cards << new AboutCard;
    PageHost& host = PageHost::shared();
    if (host.hasUpdateCard()) {
        if (QWidget* update = host.makeUpdateCard(nullptr)) {
            column->addWidget(update);
            update->setVisible(host.updateCardShown());
            if (host.updateCard().changed)
                host.updateCard().changed(update,
                                          [update] { update->setVisible(PageHost::shared().updateCardShown()); });
        }
    }
    m_cards << new LanguageCard << new LookCard << new PerformanceCard(m_settings) << generalCard() << modulesCard()
            << backupCard();
    // The About card comes first, above the Update card.
    column->insertWidget(0, m_cards.first());
    for (int i = 1; i < m_cards.size(); ++i) column->addWidget(m_cards[i]);

    // A settings file that did not parse at start-up was kept aside and the
    // values started over: the user hears of it once, with the kept file's
    // name, beside the settings file's own operations.
    static bool toldSetAside = false;
    if (!toldSetAside && !m_settings.setAsidePath().isEmpty()) {
        toldSetAside = true;
        setMessage(QStringLiteral("Your settings file could not be read and was kept as "), m_settings.setAsidePath());
    }

    connect(&m_settings, &Defaults::changed, this, &SettingsPage::syncFromSettings);
    connect(&m_settings, &Defaults::fileStateChanged, this, &SettingsPage::showFileNotice);
    showFileNotice();
    connect(&store, &Store::intervalChanged, this, [this](double) { m_interval->setValue(m_store.interval()); });
}

void SettingsPage::refresh() {}

GlassCard* SettingsPage::generalCard() {
    auto* card = new GlassCard(QStringLiteral("General"), QStringLiteral("gearshape.fill"), QColor(0x8E, 0x8E, 0x93));

    m_interval = new Picker(QStringLiteral("Update interval"));
    for (double s : intervalChoices()) m_interval->addOption(intervalText(s), s);
    m_interval->setValue(m_store.interval());
    connect(m_interval, &Picker::chosen, this, [this](const QVariant& v) { m_store.setInterval(v.toDouble()); });
    card->setContent(m_interval);

    m_temperature = new Picker(QStringLiteral("Temperature"));
    m_temperature->addOption(QStringLiteral("Celsius"), QStringLiteral("C"));
    m_temperature->addOption(QStringLiteral("Fahrenheit"), QStringLiteral("F"));
    m_temperature->setValue(m_settings.text(Settings::Key::TempUnit));
    connect(m_temperature, &Picker::chosen, this,
            [this](const QVariant& v) { m_settings.set(Settings::Key::TempUnit, v.toString()); });
    card->setContent(m_temperature);

    m_taskbar = new SwitchRow(QStringLiteral("Show icon in taskbar"));
    m_taskbar->setOn(m_settings.flag(Settings::Key::ShowTaskbarEntry));
    connect(m_taskbar, &SwitchRow::toggled, this, [this](bool on) {
        m_settings.set(Settings::Key::ShowTaskbarEntry, on);
        // Without a tray the taskbar entry is the only way back to Vorla.
        Desktop::shared().setSkipTaskbar(window(), !on && Desktop::shared().trayAvailable());
    });
    card->setContent(m_taskbar);

    m_login = new SwitchRow(QStringLiteral("Start at login"));
    m_login->setOn(Autostart::isEnabled());
    connect(m_login, &SwitchRow::toggled, this, &SettingsPage::setStartAtLogin);
    card->setContent(m_login);
    return card;
}

void SettingsPage::setStartAtLogin(bool on) {
    const bool was = !on;
    if (const auto error = Autostart::setEnabled(on)) {
        m_login->setOn(was);
        setMessage(QStringLiteral("Login item: "), *error);
        return;
    }
    m_login->setOn(on);
}

GlassCard* SettingsPage::modulesCard() {
    auto* card = new GlassCard(QStringLiteral("Panel modules"), QStringLiteral("menubar.rectangle"), Theme::indigo());
    auto* gridHost = new QWidget;
    auto* grid = new FlowGrid(170, 16, 10, gridHost);

    m_overview = SwitchRow::overviewRow();
    m_overview->setOn(m_settings.flag(Settings::Key::ModOverview));
    connect(m_overview, &SwitchRow::toggled, this, [this](bool on) { m_settings.set(Settings::Key::ModOverview, on); });
    grid->addWidget(m_overview);

    for (Page page : allPages) {
        if (!pageHasModule(page)) continue;
        auto* row = new SwitchRow(page);
        row->setOn(ModuleToggle::storedValue(m_settings, page));
        connect(row, &SwitchRow::toggled, this,
                [this, page](bool on) { m_settings.set(ModuleToggle::settingKey(page), on); });
        m_modules << row;
        grid->addWidget(row);
    }
    card->setContent(gridHost);
    return card;
}

GlassCard* SettingsPage::backupCard() {
    auto* card = new GlassCard(QStringLiteral("Backup"), QStringLiteral("externaldrive.fill"), Theme::green());
    auto* rowHost = new QWidget;
    auto* row = new QHBoxLayout(rowHost);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_export = lButton(QStringLiteral("Export…"));
    m_import = lButton(QStringLiteral("Import…"));
    m_reset = lButton(QStringLiteral("Reset"));
    setButtonRole(m_reset, ButtonRole::destructive);
    QPalette red = m_reset->palette();
    // On the button's face, which the style draws lighter than its colour in the dark.
    const QColor face = red.color(QPalette::Button);
    red.setColor(QPalette::ButtonText,
                 Theme::tintedText(Theme::tintedText(Theme::bad(), face), Theme::isDark() ? face.lighter(180) : face));
    m_reset->setPalette(red);
    connect(m_export, &QPushButton::clicked, this, &SettingsPage::exportSettings);
    connect(m_import, &QPushButton::clicked, this, &SettingsPage::importSettings);
    connect(m_reset, &QPushButton::clicked, this, &SettingsPage::reset);
    for (QPushButton* b : {m_export, m_import, m_reset}) row->addWidget(b, 0, Qt::AlignVCenter);
    m_messageView = new CaptionText(QString());
    m_messageView->setVisible(false);
    row->addWidget(m_messageView, 1, Qt::AlignVCenter);
    row->addStretch(0);
    card->setContent(rowHost);
    m_fileNoticeView = new CaptionText(QString());
    m_fileNoticeView->setVisible(false);
    card->setContent(m_fileNoticeView);
    return card;
}

void SettingsPage::exportSettings() {
    const QString path = m_chooser ? m_chooser(FileDialog::save, this) : QString();
    if (path.isEmpty()) return;
    if (const auto msg = SettingsFile::exportTo(m_settings, path)) setMessage(*msg);
}

void SettingsPage::importSettings() {
    const QString path = m_chooser ? m_chooser(FileDialog::open, this) : QString();
    if (path.isEmpty()) return;
    if (const auto msg = SettingsFile::importFrom(m_settings, path)) setMessage(*msg);
}

void SettingsPage::reset() { setMessage(SettingsFile::reset(m_settings)); }

void SettingsPage::setMessage(const QString& english, const QString& detail) {
    m_message = english + detail;
    m_detail = detail;
    m_messageView->setText(shownMessage());
    m_messageView->setVisible(!m_message.isEmpty());
}

QString SettingsPage::shownMessage() const {
    if (m_message.isEmpty()) return {};
    const QString fixed = m_message.left(m_message.size() - m_detail.size());
    return L(fixed) + m_detail;
}

SettingsPage::FileNotice SettingsPage::fileNotice(const Defaults& d) {
    if (!d.saveProblem().isEmpty()) return {QStringLiteral("Changes cannot be saved: "), d.saveProblem()};
    if (d.unreadableEdit())
        return {QStringLiteral("Your edit of the settings file cannot be read; the settings stay as they were."), {}};
    if (!d.keptEditPath().isEmpty())
        return {QStringLiteral("Your edit of the settings file could not be read and was kept as "), d.keptEditPath()};
    return {};
}

QString SettingsPage::sidebarNotice(const Defaults& d) {
    if (!d.saveProblem().isEmpty()) return QStringLiteral("Not saved");
    if (d.unreadableEdit()) return QStringLiteral("Not read");
    return {};
}

void SettingsPage::showFileNotice() {
    const FileNotice notice = fileNotice(m_settings);
    m_fileNoticeView->setText(notice.english.isEmpty() ? QString() : L(notice.english) + notice.detail);
    m_fileNoticeView->setVisible(!notice.english.isEmpty());
}

QString SettingsPage::shownFileNotice() const { return m_fileNoticeView->text(); }

// Switches and pickers show what is saved, whoever saved it (a page header's
// switch, an import, a reset).
void SettingsPage::syncFromSettings(const QString& key) {
    using Settings::Key;
    const Defaults& d = m_settings;
    if (key == Settings::name(Key::TempUnit))
        m_temperature->setValue(d.text(Key::TempUnit));
    else if (key == Settings::name(Key::ShowTaskbarEntry))
        m_taskbar->setOn(d.flag(Key::ShowTaskbarEntry));
    else if (key == Settings::name(Key::ModOverview))
        m_overview->setOn(d.flag(Key::ModOverview));
    else if (key.startsWith(QLatin1String("mod.")))
        for (SwitchRow* row : m_modules)
            if (row->page() && ModuleToggle::settingKey(*row->page()) == key)
                row->setOn(ModuleToggle::storedValue(m_settings, *row->page()));
}
