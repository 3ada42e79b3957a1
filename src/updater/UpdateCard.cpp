#include "updater/UpdateCard.h"

#include "metrics/Format.h"
#include "ui/CardChrome.h"
#include "ui/Bars.h"
#include "ui/Localized.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"
#include "ui/ValueRows.h"
#include "updater/Updater.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A small turning arc while something runs.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(16, 16);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
        timer->start(80);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Theme::muted(), 2, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.drawArc(QRectF(2, 2, 12, 12), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

// A switch row like the Settings page's: the title on the left, the switch on the right.
class SwitchBox : public QCheckBox {
public:
    explicit SwitchBox(const QString& english) : QCheckBox(escapeMnemonic(L(english))), m_shown(L(english)) {
        setAccessibleName(m_shown);
        setFont(Chrome::font(13));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_shown) + int(track.width()) + 16, int(track.height()) + 6};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint&) const override { return true; }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Theme::text());
        p.setFont(font());
        p.drawText(QRectF(0, 0, width() - track.width() - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, m_shown);
        const QRectF t(QPointF(width() - track.width() - 2, (height() - track.height()) / 2.0), track);
        Chrome::paintSwitch(p, t, {isChecked(), underMouse(), isDown(), isEnabled(), hasFocus()}, 2);
    }

private:
    static constexpr QSizeF track{36, 20};
    QString m_shown;
};

QWidget* symbolText(const QString& english, const QString& symbol, const QColor& color, const QFont& font) {
    SymbolLabel* label = lLabel(english, symbol);
    label->setColor(color);
    label->setSymbolColor(color);
    label->setFont(font);
    return label;
}

// A filled button: its title and symbol in the ink that reads on the tint.
QPushButton* prominent(const QString& title, const QString& symbol, const QColor& tint) {
    QPushButton* button = lButton(title);
    const QColor fill = Theme::textFill(tint), ink = Theme::inkOn(fill);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 4px 10px; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(fill.name(), ink.name(), Theme::surface2().name(), Theme::muted().name()));
    const int side = std::max(12, button->fontMetrics().height());
    button->setIcon(symbolIcon(symbol, ink, side));
    button->setIconSize(QSize(side, side));
    return button;
}

}  // namespace

// ---- ReleaseNotesView --------------------------------------------------------------

ReleaseNotesView::ReleaseNotesView(const QString& markdown, QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    document()->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                      QTextDocument::MarkdownNoHTML));
    if (document()->isEmpty() && !markdown.isEmpty()) setPlainText(markdown);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (!mayOpen(url)) return;
        emit linkOpened(url);
        QDesktopServices::openUrl(url);
    });
}

QVariant ReleaseNotesView::loadResource(int, const QUrl&) { return {}; }

bool ReleaseNotesView::mayOpen(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// ---- ReleaseDetails ----------------------------------------------------------------

QString ReleaseDetails::releasedText(const QString& publishedAt) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(publishedAt).hasMatch()) return {};
    const QDateTime when = QDateTime::fromString(publishedAt, Qt::ISODate);
    if (!when.isValid()) return {};
    return QLocale().toString(when.toLocalTime().date(), QLocale::ShortFormat);
}

QList<QPair<QString, QString>> ReleaseDetails::rows(const Release& r) {
    QList<QPair<QString, QString>> out;
    out.append({QStringLiteral("Version"), r.tagName + (r.prerelease ? QStringLiteral(" (pre-release)") : QString())});
    if (r.name && !r.name->isEmpty()) out.append({QStringLiteral("Title"), *r.name});
    if (r.publishedAt)
        if (const QString d = releasedText(*r.publishedAt); !d.isEmpty()) out.append({QStringLiteral("Released"), d});
    if (const auto p = r.package())
        out.append({QStringLiteral("Package"), p->name + QStringLiteral(" · ") + fmtBytes(double(p->size))});
    return out;
}

ReleaseDetails::ReleaseDetails(const Release& release, bool showNotes, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QString preSuffix = QStringLiteral(" (pre-release)");
    for (auto [key, value] : rows(release)) {
        // Tag, title and file name come from the release host: never translated.
        const bool fromHost = key != QLatin1String("Released");
        if (key == QLatin1String("Version") && release.prerelease) value = release.tagName + L(preSuffix);
        column->addWidget(new KV(key, value, fromHost ? KV::Verbatim::value : KV::Verbatim::none));
    }
    if (showNotes && release.body && !release.body->isEmpty()) {
        column->addSpacing(4);
        QFont heading = Chrome::font(Chrome::captionSize, QFont::DemiBold);
        heading.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        column->addWidget(new ChromeText(L(QStringLiteral("WHAT'S NEW")), heading, [] { return Theme::muted(); }));
        auto* notes = new ReleaseNotesView(*release.body);
        notes->setFont(Chrome::font(Chrome::calloutSize));
        notes->setFrameShape(QFrame::NoFrame);
        notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        notes->setMaximumHeight(160);
        notes->document()->setDocumentMargin(10);
        auto css = [](const QColor& c) {
            return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
        };
        notes->setStyleSheet(QStringLiteral("QTextBrowser { background: %1; border-radius: 10px; color: %2; }")
                                 .arg(css(Theme::surface2()), css(Theme::text())));
        notes->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // Measured at a card's usual width; longer notes scroll inside the 160-point frame.
        notes->document()->setTextWidth(380);
        notes->setFixedHeight(std::min(160, int(notes->document()->size().height()) + 4));
        notes->moveCursor(QTextCursor::Start);
        column->addWidget(notes);
    }
}

// ---- UpdateCard ----------------------------------------------------------------------

QString UpdateCard::relativeTime(const QDateTime& then, const QDateTime& now) {
    const qint64 s = then.secsTo(now);
    if (s < 60) return s < 0 ? QStringLiteral("in the future") : QStringLiteral("just now");
    auto unit = [](qint64 n, const char* one, const char* many) {
        return n == 1 ? QString::fromLatin1(one) : QStringLiteral("%1 %2 ago").arg(n).arg(QLatin1String(many));
    };
    if (s < 3600) return unit(s / 60, "1 minute ago", "minutes");
    if (s < 86400) return unit(s / 3600, "1 hour ago", "hours");
    if (s < 2 * 86400) return QStringLiteral("yesterday");
    if (s < 30 * 86400) return unit(s / 86400, "1 day ago", "days");
    return unit(s / (30 * 86400), "1 month ago", "months");
}

QString UpdateCard::buildLine(const QString& build, const std::optional<QDateTime>& lastChecked, const QDateTime& now) {
    QString line = QStringLiteral("Build ") + build;
    if (lastChecked) line += QStringLiteral(" · checked ") + relativeTime(*lastChecked, now);
    return line;
}

QString UpdateCard::installTitle(const Release& release) {
    if (const auto p = release.package())
        return QStringLiteral("Download & install (") + fmtBytes(double(p->size)) + QLatin1Char(')');
    return QStringLiteral("No package attached");
}

UpdateCard::UpdateCard(Updater& updater, QWidget* parent)
    : GlassCard(QStringLiteral("Software update"), QStringLiteral("arrow.down.app.fill"), Theme::data(), nullptr,
                parent),
      m_u(updater) {
    connect(&m_u, &Updater::changed, this, &UpdateCard::rebuild, Qt::QueuedConnection);
    rebuild();
}

void UpdateCard::rebuild() {
    using Kind = Updater::State::Kind;
    delete m_inner;
    m_inner = new QWidget;
    auto* column = new QVBoxLayout(m_inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Header: version and build on the left, the check button (or a spinner) on the right.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    lines->addWidget(new ChromeText(L(QStringLiteral("Vorla ") + Updater::currentVersion()),
                                    Chrome::font(15, QFont::DemiBold), [] { return Theme::text(); }));
    lines->addWidget(
        new ChromeText(L(buildLine(Updater::currentBuild(), m_u.lastChecked(), QDateTime::currentDateTimeUtc())),
                       Chrome::font(Chrome::captionSize + 1), [] { return Theme::muted(); }));
    header->addLayout(lines);
    header->addStretch(1);
    const Updater::State state = m_u.state();
    if (state.kind == Kind::checking) {
        header->addWidget(new Spinner, 0, Qt::AlignTop);
    } else {
        QPushButton* check =
            prominent(QStringLiteral("Check for updates"), QStringLiteral("arrow.clockwise"), Theme::data());
        check->setObjectName(QStringLiteral("checkButton"));
        connect(check, &QPushButton::clicked, &m_u, [u = &m_u] { u->check(false); });
        header->addWidget(check, 0, Qt::AlignTop);
    }
    column->addLayout(header);

    // What the updater is doing.
    const std::optional<Release>& latest = m_u.latest();
    switch (state.kind) {
    case Kind::idle:
    case Kind::checking: break;
    case Kind::downloading:
        column->addWidget(new GlowBar(QStringLiteral("Downloading update…"), state.fraction,
                                      {Theme::data(), Theme::blue()}, QString()));
        break;
    case Kind::error: {
        // Error texts can be long (and come from the platform): they wrap.
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        SymbolLabel* mark = lLabel(QString(), QStringLiteral("exclamationmark.triangle.fill"));
        mark->setSymbolColor(Theme::orange());
        row->addWidget(mark, 0, Qt::AlignTop);
        QLabel* text = lText(state.text);
        text->setWordWrap(true);
        text->setFont(Chrome::font(Chrome::calloutSize));
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, Theme::tintedText(Theme::orange()));
        text->setPalette(pal);
        text->setObjectName(QStringLiteral("errorText"));
        row->addWidget(text, 1);
        column->addLayout(row);
        break;
    }
    case Kind::upToDate:
        column->addWidget(symbolText(QStringLiteral("You're up to date."), QStringLiteral("checkmark.seal.fill"),
                                     Theme::green(), Chrome::font(Chrome::calloutSize)));
        if (latest) column->addWidget(new ReleaseDetails(*latest, false));
        break;
    case Kind::available:
        if (!latest) break;
        {
            column->addWidget(
                symbolText(QStringLiteral("Version ") + latest->version() + QStringLiteral(" is available"),
                           QStringLiteral("sparkles"), Theme::data(), Chrome::font(13, QFont::DemiBold)));
            column->addWidget(new ReleaseDetails(*latest, true));
            auto* buttons = new QHBoxLayout;
            QPushButton* install =
                prominent(installTitle(*latest), QStringLiteral("arrow.down.circle.fill"), Theme::green());
            install->setObjectName(QStringLiteral("installButton"));
            install->setEnabled(latest->package().has_value());
            connect(install, &QPushButton::clicked, &m_u, [u = &m_u] { u->install(); });
            QPushButton* page = lButton(QStringLiteral("View on GitHub"));
            page->setObjectName(QStringLiteral("releasePageButton"));
            const QUrl url(latest->htmlUrl, QUrl::StrictMode);
            connect(page, &QPushButton::clicked, this, [url] {
                if (ReleaseNotesView::mayOpen(url)) QDesktopServices::openUrl(url);
            });
            buttons->addWidget(install);
            buttons->addWidget(page);
            buttons->addStretch(1);
            column->addLayout(buttons);
        }
        break;
    case Kind::noReleases:
        column->addWidget(symbolText(QStringLiteral("No releases published yet on GitHub."), QStringLiteral("tray"),
                                     Theme::muted(), Chrome::font(Chrome::calloutSize)));
        break;
    case Kind::installing: {
        auto* row = new QHBoxLayout;
        row->addWidget(new Spinner, 0, Qt::AlignVCenter);
        row->addWidget(lText(QStringLiteral("Installing. Vorla will restart...")), 0, Qt::AlignVCenter);
        row->addStretch(1);
        column->addLayout(row);
        break;
    }
    }

    // The three switches.
    struct Switch {
        const char* title;
        bool on;
        void (Updater::*set)(bool);
    };
    for (const Switch& s : {Switch{"Check automatically at launch", m_u.autoCheck(), &Updater::setAutoCheck},
                            Switch{"Install updates automatically", m_u.autoInstall(), &Updater::setAutoInstall},
                            Switch{"Include pre-releases", m_u.includePrerelease(), &Updater::setIncludePrerelease}}) {
        QCheckBox* box = new SwitchBox(QString::fromLatin1(s.title));
        box->setChecked(s.on);
        connect(box, &QCheckBox::toggled, &m_u, [u = &m_u, set = s.set](bool on) { (u->*set)(on); });
        column->addWidget(box);
    }
    setContent(m_inner);
}
