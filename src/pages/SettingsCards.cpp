#include "pages/SettingsCards.h"

#include "metrics/Perf.h"
#include "ui/SettingsWidgets.h"
#include "platform/AppVersion.h"
#include "platform/Defaults.h"
#include "platform/OutsideAddresses.h"
#include "ui/CardChrome.h"
#include "ui/Lang.h"
#include "ui/Localized.h"
#include "ui/Looks.h"
#include "ui/Picker.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <cmath>

namespace {

// An address as shown: without its scheme.
QString withoutScheme(const QString& address) {
    const int sep = address.indexOf(QLatin1String("://"));
    return sep < 0 ? address : address.mid(sep + 3);
}

// The application's icon as the look draws it now.
class AppIconView : public QWidget {
public:
    explicit AppIconView(int side, QWidget* parent = nullptr) : QWidget(parent), m_side(side) {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QRectF(0, 0, m_side, m_side), image(LookStore::shared().look(), devicePixelRatioF()));
    }

    // Drawing the icon is slow next to a page switch: keep each rendering.
    QImage image(Look look, qreal dpr) const {
        const int px = int(std::ceil(m_side * dpr));
        const QString key = QStringLiteral("%1-%2").arg(lookRaw(look)).arg(px);
        static QHash<QString, QImage> cache;
        auto it = cache.find(key);
        if (it == cache.end()) {
            QImage img = AppIconLook::render(look, px);
            img.setDevicePixelRatio(dpr);
            it = cache.insert(key, img);
        }
        return *it;
    }

private:
    int m_side;
};

// A hairline across the card.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::withOpacity(Theme::muted(), 0.3));
    }
};

}  // namespace

// ---- LanguageCard -----------------------------------------------------------------

LanguageCard::LanguageCard(QWidget* parent)
    : GlassCard(QStringLiteral("Language"), QStringLiteral("globe"), Theme::data(), nullptr, parent) {
    m_picker = new Picker(QStringLiteral("Language"), Picker::Style::segmented);
    m_picker->setLabelHidden(true);
    m_picker->addVerbatimOption(QStringLiteral("English"), QStringLiteral("en"));
    m_picker->addVerbatimOption(QStringLiteral("Bahasa Melayu"), QStringLiteral("ms"));
    m_picker->setValue(Lang::shared().code());
    // The card may be rebuilt by this very choice: let the click finish first.
    connect(m_picker, &Picker::chosen, this, [](const QVariant& tag) {
        const QString code = tag.toString();
        QMetaObject::invokeMethod(
            &Lang::shared(), [code] { Lang::shared().setCode(code); }, Qt::QueuedConnection);
    });
    setContent(m_picker);
    setContent(new CaptionText(L(QStringLiteral("Choose the interface language. This choice is saved."))));
}

// ---- LookCard ---------------------------------------------------------------------

LookCard::LookCard(QWidget* parent)
    : GlassCard(QStringLiteral("Theme"), QStringLiteral("paintpalette.fill"), Theme::purple(), nullptr, parent) {
    m_look = new Picker(QStringLiteral("Theme"), Picker::Style::segmented);
    m_look->setLabelHidden(true);
    m_look->addOption(QStringLiteral("Gradient"), lookRaw(Look::gradient));
    m_look->addOption(QStringLiteral("Flat"), lookRaw(Look::flat));
    m_look->setValue(lookRaw(LookStore::shared().look()));
    connect(m_look, &Picker::chosen, this, [](const QVariant& tag) {
        const Look look = lookFromRaw(tag.toString());
        QMetaObject::invokeMethod(
            &LookStore::shared(), [look] { LookStore::shared().setLook(look); }, Qt::QueuedConnection);
    });
    setContent(m_look);
    setContent(new CaptionText(L(QStringLiteral(
        "Gradient brings colour, glow and a hue per page. Flat is calm: one accent, colour only where it means "
        "something. The app icon changes with it."))));

    m_appearance = new Picker(QStringLiteral("Appearance"), Picker::Style::segmented);
    for (const auto& [a, text] : {std::pair{Appearance::automatic, "Auto"}, std::pair{Appearance::light, "Light"},
                                  std::pair{Appearance::dark, "Dark"}})
        m_appearance->addOption(QString::fromLatin1(text), appearanceRaw(a));
    m_appearance->setValue(appearanceRaw(LookStore::shared().appearance()));
    connect(m_appearance, &Picker::chosen, this,
            [](const QVariant& tag) { LookStore::shared().setAppearance(appearanceFromRaw(tag.toString())); });
    connect(&LookStore::shared(), &LookStore::appearanceChanged, this,
            [this](Appearance a) { m_appearance->setValue(appearanceRaw(a)); });
    setContent(m_appearance);
    setContent(new CaptionText(L(QStringLiteral("Auto follows the desktop's own light or dark setting."))));
}

// ---- PerformanceCard ----------------------------------------------------------------

QString PerformanceCard::captionFor(bool lite) {
    return lite ? QStringLiteral(
                      "Saver mode is on: animations and glow are off and measurements are less frequent "
                      "to save battery and keep the computer cool.")
                : QStringLiteral(
                      "Automatic switches to saver mode in Low Power Mode or when the computer gets hot. Vorla "
                      "only measures what is on screen, and stops when nothing is visible.");
}

PerformanceCard::PerformanceCard(Defaults& settings, QWidget* parent)
    : GlassCard(QStringLiteral("Performance"), QStringLiteral("gauge.with.dots.needle.33percent"), Theme::green(),
                nullptr, parent) {
    m_picker = new Picker(QStringLiteral("Reduce animations and effects"));
    m_picker->addOption(QStringLiteral("Automatic"), QStringLiteral("auto"));
    m_picker->addOption(QStringLiteral("Always"), QStringLiteral("always"));
    m_picker->addOption(QStringLiteral("Never"), QStringLiteral("never"));
    auto sync = [this, &settings] { m_picker->setValue(settings.text(Settings::Key::PerfReduce)); };
    sync();
    connect(m_picker, &Picker::chosen, this,
            [&settings](const QVariant& tag) { settings.set(Settings::Key::PerfReduce, tag.toString()); });
    connect(&settings, &Defaults::changed, this, [sync](const QString& key) {
        if (key == Settings::name(Settings::Key::PerfReduce)) sync();
    });
    setContent(m_picker);
    m_caption = new CaptionText(L(captionFor(Perf::shared().lite())));
    connect(&Perf::shared(), &Perf::liteChanged, this, [this](bool lite) { m_caption->setText(L(captionFor(lite))); });
    setContent(m_caption);
}

QString PerformanceCard::caption() const { return m_caption->text(); }

// ---- AboutCard ----------------------------------------------------------------------

QString AboutCard::versionLine(const QString& version, const QString& build) {
    return L(QStringLiteral("Version %1 (build %2)").arg(version, build));
}

QUrl AboutCard::site() {
    static const QUrl url(productSite());
    return url;
}

QList<AboutCard::Link> AboutCard::links() {
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(contactAddress());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Vorla"));
    mail.setQuery(query);
    const QString repo = releaseRepository();
    return {
        {QStringLiteral("globe"), QStringLiteral("Developer website"), QUrl(makerSite()), withoutScheme(makerSite())},
        {QStringLiteral("envelope.fill"), QStringLiteral("Contact"), mail, contactAddress()},
        {QStringLiteral("safari.fill"), QStringLiteral("Vorla website"), site(), withoutScheme(productSite())},
        {QStringLiteral("shippingbox.fill"), QStringLiteral("Releases"), QUrl(repo + QStringLiteral("/releases")),
         withoutScheme(repo)},
        {QStringLiteral("bubble.left.and.text.bubble.right.fill"), QStringLiteral("Feedback"),
         QUrl(repo + QStringLiteral("/issues")), L(QStringLiteral("Report an issue or idea"))},
    };
}

AboutCard::AboutCard(QWidget* parent)
    : GlassCard(QStringLiteral("About"), QStringLiteral("info.circle.fill"), Theme::indigo(), nullptr, parent) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new AppIconView(68), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(
        new ChromeText(QStringLiteral("Vorla"), Chrome::font(22, QFont::Bold), [] { return Theme::text(); }));
    column->addWidget(new ChromeText(versionLine(AppVersion::version(), AppVersion::build()),
                                     Chrome::font(Chrome::calloutSize), [] { return Theme::muted(); }));
    column->addWidget(new CaptionText(L(QStringLiteral("A beautiful, native system monitor for your computer."))));
    row->addLayout(column, 1);
    setContent(header);
    setContent(new Divider);
    setContent(new KV(QStringLiteral("Developer"), makerName(), QStringLiteral("building.2.fill")));
    for (const Link& link : links()) {
        auto* r = new LinkRow(link.symbol, link.title, link.destination, link.text);
        m_links << r;
        setContent(r);
    }
    setContent(new CaptionText(QStringLiteral("© Vorla")));
}
