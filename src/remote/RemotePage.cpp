#include "remote/RemotePage.h"

#include "metrics/Store.h"
#include "ui/SettingsWidgets.h"
#include "platform/Crypto.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "remote/RemoteService.h"
#include "remote/RemoteSettings.h"
#include "remote/http/RemoteServer.h"
#include "remote/push/Ntfy.h"
#include "remote/push/PushAlerts.h"
#include "remote/relay/RelayHost.h"
#include "remote/screen/ScreenServer.h"
#include "ui/CardChrome.h"
#include "ui/GlassCard.h"
#include "ui/Localized.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <qrencode.h>

using Settings::Key;

namespace {

constexpr int kQrScale = 8;
constexpr int kQrSide = 150;
constexpr int kQrPadding = 8;

// Wrapped text in a colour resolved at every paint.
class ColorText : public CaptionText {
public:
    ColorText(const QString& shown, std::function<QColor()> color, qreal px, int weight = QFont::Normal)
        : CaptionText(shown, nullptr, px), m_color(std::move(color)) {
        QFont f = font();
        f.setWeight(QFont::Weight(weight));
        setFont(f);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(m_color());
        p.drawText(rect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    }

private:
    std::function<QColor()> m_color;
};

// A filled circle of 8 × 8.
class Dot : public QWidget {
public:
    explicit Dot(std::function<QColor()> color) : m_color(std::move(color)) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color());
        p.drawEllipse(rect());
    }

private:
    std::function<QColor()> m_color;
};

// The granted or missing mark of a permission row.
class Mark : public QWidget {
public:
    explicit Mark(const bool& ok) : m_ok(ok) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawSymbol(p, rect(),
                   m_ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle.fill"),
                   m_ok ? Theme::ok() : Theme::warn());
    }

private:
    const bool& m_ok;
};

QWidget* hbox(std::initializer_list<QWidget*> items, int spacing, bool stretchAtEnd = true) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* item : items) {
        if (item)
            row->addWidget(item, 0, Qt::AlignVCenter);
        else
            row->addStretch(1);
    }
    if (stretchAtEnd) row->addStretch(1);
    return w;
}

QVBoxLayout* vbox(QWidget* w, int spacing) {
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing);
    return col;
}

CaptionText* body(const QString& english) { return new CaptionText(L(english), nullptr, 13); }
CaptionText* caption(const QString& english) { return new CaptionText(L(english), nullptr, 11); }

const QString kRelayCaption = QStringLiteral(
    "Vorla Remote can reach this computer on any network, mobile data included, through a relay you run. The "
    "computer connects out to the relay, so nothing is opened on your router. Everything is encrypted with the pairing "
    "code, so the relay cannot read it. The computer must be awake and online.");

const QString kRelayWhatToRun = QStringLiteral(
    "Run vorla-relay on a server you trust, then enter its address, for example "
    "wss://relay.example.org/vorla/relay.");
const QString kAnywhereCaption = QStringLiteral(
    "Open this link on your phone to reach this computer from anywhere. The page comes from your relay, so use only "
    "a relay you run yourself.");

// A QR code of `text` on `label`, at the page's size and density.
bool showQr(QLabel* label, const QString& text) {
    const QImage qr = RemotePage::qrImage(text);
    if (qr.isNull()) {
        label->clear();
        return false;
    }
    // Nearest neighbour: a smoothed code is harder to scan.
    const qreal dpr = label->devicePixelRatioF();
    const int side = int(kQrSide * dpr);
    QPixmap pm = QPixmap::fromImage(qr.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    pm.setDevicePixelRatio(dpr);
    label->setPixmap(pm);
    return true;
}

QLabel* qrLabel() {
    auto* label = new QLabel;
    label->setFixedSize(kQrSide + 2 * kQrPadding, kQrSide + 2 * kQrPadding);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: white; border-radius: 12px;"));
    return label;
}

// Screen sharing listens on the port after the remote port.
const QString kNoScreenPort = QStringLiteral(
    "Screen control uses the remote port plus one, and 65535 is the highest port there is. Choose a lower port.");

}  // namespace

// ---- pure parts

QString RemotePage::pairingLink(const QString& host, int port, const QString& token, const QString& name,
                                const QString& mac) {
    QUrl url;
    url.setScheme(QStringLiteral("vorla"));
    url.setHost(QStringLiteral("pair"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("host"), host.isNull() ? QStringLiteral("") : host);
    query.addQueryItem(QStringLiteral("port"), QString::number(port));
    query.addQueryItem(QStringLiteral("t"), token);
    query.addQueryItem(QStringLiteral("name"), name.isNull() ? QStringLiteral("") : name);
    // A null value is written as the bare name.
    query.addQueryItem(QStringLiteral("mac"), mac.isEmpty() ? QString() : mac);
    url.setQuery(query);
    if (!url.isValid()) return {};
    return url.toString(QUrl::FullyEncoded);
}

QString RemotePage::phonePageLink(const QString& host, int port, const QString& token) {
    if (host.isEmpty() || token.isEmpty()) return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/phone"));
    url.setFragment(token);
    if (!url.isValid() || url.host().isEmpty()) return {};
    return url.toString(QUrl::FullyEncoded);
}

QString RemotePage::codeInGroups(const QString& token) {
    QStringList groups;
    for (qsizetype i = 0; i < token.size(); i += 4) groups << token.mid(i, 4);
    return groups.join(QLatin1Char(' '));
}

QImage RemotePage::qrImage(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code) return {};
    const int n = code->width;
    QImage image(n * kQrScale, n * kQrScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1) p.fillRect(x * kQrScale, y * kQrScale, kQrScale, kQrScale, Qt::black);
    p.end();
    QRcode_free(code);
    return image;
}

QString RemotePage::relayStatus(bool connected, int phones, const QString& problem) {
    if (connected) {
        if (phones < 1) return QStringLiteral("Ready for your phone");
        return QStringLiteral("Connected, ") + QString::number(phones) + QStringLiteral(" from afar");
    }
    return problem.isEmpty() ? QStringLiteral("Connecting...") : problem;
}

QString RemotePage::hardwareAddress(const QString& iface, const QString& sysRoot) {
    static const QRegularExpression safeName(QStringLiteral("\\A[A-Za-z0-9_.:@-]{1,15}\\z"));
    if (!safeName.match(iface).hasMatch() || iface == QLatin1String(".") || iface == QLatin1String("..")) return {};
    QFile f(sysRoot + QStringLiteral("/class/net/") + iface + QStringLiteral("/address"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString value = QString::fromLatin1(f.read(64)).trimmed().toLower();
    static const QRegularExpression six(QStringLiteral("\\A[0-9a-f]{2}(:[0-9a-f]{2}){5}\\z"));
    if (!six.match(value).hasMatch() || value == QLatin1String("00:00:00:00:00:00")) return {};
    return value;
}

QStringList RemotePage::dashboardUrls(const QList<QHostAddress>& addresses, int port, bool loopbackOnly) {
    const QString loopback = QStringLiteral("http://127.0.0.1:%1").arg(port);
    if (loopbackOnly) return {loopback};
    QStringList v4, v6;
    for (const QHostAddress& a : addresses) {
        if (a.isNull() || a.isLoopback() || a.isLinkLocal() || a.isMulticast() || a.isBroadcast()) continue;
        bool isV4 = false;
        const quint32 ip4 = a.toIPv4Address(&isV4);
        if (isV4) {
            const QString url = QStringLiteral("http://%1:%2").arg(QHostAddress(ip4).toString()).arg(port);
            if (ip4 != 0 && !v4.contains(url)) v4 << url;
        } else if (a.protocol() == QAbstractSocket::IPv6Protocol && a != QHostAddress(QHostAddress::AnyIPv6)) {
            QHostAddress plain(a);
            plain.setScopeId(QString());
            const QString url = QStringLiteral("http://[%1]:%2").arg(plain.toString()).arg(port);
            if (!v6.contains(url)) v6 << url;
        }
    }
    const QStringList all = v4 + v6;
    return all.isEmpty() ? QStringList{loopback} : all;
}

// ---- the page

RemotePage::RemotePage(Store& store, RemoteService& remote, QWidget* parent)
    : PageView(store, parent), m_service(remote), m_settings(remote.settings()), m_probe(&probePermissions) {
    auto* column = vbox(this, 16);
    auto& d = m_settings;

    // 1. Remote dashboard
    m_dashboard = new GlassCard(QStringLiteral("Remote dashboard"), QStringLiteral("antenna.radiowaves.left.and.right"),
                                Theme::mint());
    m_dashboard->setContent(body(QStringLiteral(
        "Serve a live dashboard from this computer so you can watch CPU, GPU, RAM, disk, battery and network from "
        "your phone or another computer on the same network.")));
    m_serverSwitch = new SwitchRow(QStringLiteral("Enable remote dashboard"));
    m_serverSwitch->setOn(d.flag(Key::RemoteOn));
    connect(m_serverSwitch, &SwitchRow::toggled, this, &RemotePage::setServerOn);
    m_dashboard->setContent(m_serverSwitch);
    m_port = new QLineEdit;
    m_port->setPlaceholderText(L(QStringLiteral("Port")));
    m_port->setValidator(new QIntValidator(0, 99999, m_port));
    m_port->setFixedWidth(80);
    m_port->setText(QString::number(qint64(d.number(Key::RemotePort))));
    connect(m_port, &QLineEdit::editingFinished, this, &RemotePage::commitPort);
    auto* portLabel = new ColorText(L(QStringLiteral("Port")), &Theme::muted, 13);
    portLabel->setFixedWidth(portLabel->fontMetrics().horizontalAdvance(portLabel->text()) + 4);
    m_dashboard->setContent(hbox({portLabel, m_port}, 10));
    // Where another device opens the dashboard, selectable so it can be copied.
    m_addresses = new QLabel;
    m_addresses->setTextFormat(Qt::PlainText);
    m_addresses->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_addresses->setFont(Chrome::font(13, QFont::Medium));
    auto* addressLabel = new ColorText(L(QStringLiteral("Address")), &Theme::muted, 13);
    addressLabel->setFixedWidth(
        std::max(addressLabel->fontMetrics().horizontalAdvance(addressLabel->text()), portLabel->width() - 4) + 4);
    m_addressRow = hbox({addressLabel, m_addresses}, 10);
    m_dashboard->setContent(m_addressRow);
    column->addWidget(m_dashboard);

    // 2. Vorla Remote
    m_remote = new GlassCard(QStringLiteral("Vorla Remote"), QStringLiteral("iphone.gen3"), Theme::purple());
    m_remote->setContent(body(QStringLiteral(
        "Pair the Vorla Remote app on your iPhone to control this computer: sleep, lock, volume, keep awake and "
        "heavy apps. Anyone on your network can still watch, but only a phone that scanned this code can control.")));
    m_controlSwitch = new SwitchRow(QStringLiteral("Allow remote control"));
    connect(m_controlSwitch, &SwitchRow::toggled, this, [this](bool on) {
        m_settings.set(Key::RemoteControl, on);
        m_service.applyControl();
        refresh();
    });
    m_remote->setContent(m_controlSwitch);

    m_controlPart = new QWidget;
    auto* control = vbox(m_controlPart, GlassCard::spacing);
    m_qr = new QLabel;
    m_qr->setFixedSize(kQrSide + 2 * kQrPadding, kQrSide + 2 * kQrPadding);
    m_qr->setAlignment(Qt::AlignCenter);
    m_qr->setStyleSheet(QStringLiteral("background: white; border-radius: 12px;"));
    auto* scanColumn = new QWidget;
    auto* scan = vbox(scanColumn, 8);
    scan->addWidget(new ColorText(
        L(QStringLiteral("Scan with Vorla Remote")), [] { return Theme::text(); }, 15, QFont::DemiBold));
    scan->addWidget(caption(QStringLiteral(
        "Keep this code private. If it leaks, make a new one: every phone paired before loses control.")));
    QPushButton* newCode = lButton(QStringLiteral("Make a new code"));
    connect(newCode, &QPushButton::clicked, this, &RemotePage::makeNewCode);
    scan->addWidget(newCode, 0, Qt::AlignLeft);
    auto* qrRow = new QWidget;
    auto* qrLayout = new QHBoxLayout(qrRow);
    qrLayout->setContentsMargins(0, 0, 0, 0);
    qrLayout->setSpacing(22);
    qrLayout->addWidget(m_qr, 0, Qt::AlignVCenter);
    qrLayout->addWidget(scanColumn, 1, Qt::AlignVCenter);
    control->addWidget(qrRow);

    // The phone page: a phone with only a browser scans this one.
    m_phoneQr = new QLabel;
    m_phoneQr->setFixedSize(kQrSide + 2 * kQrPadding, kQrSide + 2 * kQrPadding);
    m_phoneQr->setAlignment(Qt::AlignCenter);
    m_phoneQr->setStyleSheet(QStringLiteral("background: white; border-radius: 12px;"));
    auto* phoneColumn = new QWidget;
    auto* phone = vbox(phoneColumn, 8);
    m_phoneLink = new QLabel;
    m_phoneLink->setTextFormat(Qt::RichText);
    m_phoneLink->setOpenExternalLinks(true);
    m_phoneLink->setFont(Chrome::font(15, QFont::DemiBold));
    phone->addWidget(m_phoneLink);
    phone->addWidget(caption(QStringLiteral(
        "Scan with the phone's camera: Vorla opens in its browser, no app needed. Or open this computer's address "
        "with /phone and type the code:")));
    m_code = new QLabel;
    m_code->setTextFormat(Qt::PlainText);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_code->setFont(mono);
    QPushButton* copy = lButton(QStringLiteral("Copy"));
    connect(copy, &QPushButton::clicked, this, [this] {
        if (QClipboard* c = QGuiApplication::clipboard()) c->setText(m_service.pairingCode());
    });
    phone->addWidget(hbox({m_code, copy}, 10));
    m_phoneRow = new QWidget;
    auto* phoneLayout = new QHBoxLayout(m_phoneRow);
    phoneLayout->setContentsMargins(0, 0, 0, 0);
    phoneLayout->setSpacing(22);
    phoneLayout->addWidget(m_phoneQr, 0, Qt::AlignVCenter);
    phoneLayout->addWidget(phoneColumn, 1, Qt::AlignVCenter);
    control->addWidget(m_phoneRow);

    m_relaySwitch = new SwitchRow(QStringLiteral("Allow access from anywhere"));
    connect(m_relaySwitch, &SwitchRow::toggled, this, [this](bool on) {
        m_settings.set(Key::RemoteRelay, on);
        m_service.applyControl();
        refresh();
    });
    control->addWidget(m_relaySwitch);
    control->addWidget(caption(kRelayCaption));
    control->addWidget(relayAddressPart());
    m_relayDot = new Dot([this] { return m_service.relay().connected() ? Theme::ok() : Theme::warn(); });
    m_relayLine = new ColorText(
        QString(), [] { return Theme::text(); }, 11);
    m_relayRow = new QWidget;
    auto* relayRow = new QHBoxLayout(m_relayRow);
    relayRow->setContentsMargins(0, 0, 0, 0);
    relayRow->setSpacing(6);
    relayRow->addWidget(m_relayDot, 0, Qt::AlignVCenter);
    relayRow->addWidget(m_relayLine, 1, Qt::AlignVCenter);
    control->addWidget(m_relayRow);
    control->addWidget(anywherePart());
    control->addWidget(caption(QStringLiteral(
        "To wake this computer from your phone, turn on Wake-on-LAN for its network adapter in the firmware setup "
        "and the network settings. It works on the same network, best over a wired connection.")));
    m_remote->setContent(m_controlPart);
    column->addWidget(m_remote);

    // 3. Screen control
    m_screen = new GlassCard(QStringLiteral("Screen control"), QStringLiteral("display"), Theme::blue());
    m_screen->setContent(body(QStringLiteral(
        "See this computer's screen on your iPhone and use it with touch and the keyboard, like a remote desktop. It "
        "works on the same Wi-Fi, is encrypted with the pairing code, and shows a red badge on this screen while a "
        "phone is connected.")));
    m_screenSwitch = new SwitchRow(QStringLiteral("Allow screen control"));
    connect(m_screenSwitch, &SwitchRow::toggled, this, [this](bool on) {
        m_settings.set(Key::RemoteScreen, on);
        m_service.applyControl();
        refreshPermissions();
        refresh();
    });
    m_screen->setContent(m_screenSwitch);
    m_screenPart = new QWidget;
    auto* screen = vbox(m_screenPart, GlassCard::spacing);
    screen->addWidget(permissionRow(QStringLiteral("Screen Recording"), QStringLiteral("See the screen"), m_captureOK,
                                    m_captureButtons, m_captureMark));
    screen->addWidget(permissionRow(QStringLiteral("Accessibility"), QStringLiteral("Click and type"), m_inputOK,
                                    m_inputButtons, m_inputMark));
    m_viewerLine = new ColorText(
        QString(), [] { return Theme::text(); }, 13);
    QPushButton* disconnectButton = lButton(QStringLiteral("Disconnect"));
    connect(disconnectButton, &QPushButton::clicked, this, [this] { m_service.screen().disconnectViewer(); });
    m_viewerRow = new QWidget;
    auto* viewer = new QHBoxLayout(m_viewerRow);
    viewer->setContentsMargins(0, 0, 0, 0);
    viewer->setSpacing(8);
    viewer->addWidget(new Dot(&Theme::bad), 0, Qt::AlignVCenter);
    viewer->addWidget(m_viewerLine, 1, Qt::AlignVCenter);
    viewer->addWidget(disconnectButton, 0, Qt::AlignVCenter);
    screen->addWidget(m_viewerRow);
    m_screenProblem = new ColorText(QString(), &Theme::warn, 11);
    screen->addWidget(m_screenProblem);
    screen->addWidget(caption(QStringLiteral(
        "The main display is shown. A locked screen or the login window cannot be controlled. After allowing a "
        "permission you may need to quit and reopen Vorla.")));
    m_screen->setContent(m_screenPart);
    column->addWidget(m_screen);

    // 4. Phone alerts through ntfy: no server or pairing needed.
    m_alertsCard = new GlassCard(QStringLiteral("Phone alerts"), QStringLiteral("bell.badge"), Theme::orange());
    m_alertsCard->setContent(body(QStringLiteral(
        "Get an alert on your phone when this computer goes to sleep or wakes, its battery runs low, or its CPU stays "
        "busy or hot. Alerts are published to an ntfy topic: subscribe to it in the ntfy app.")));
    m_pushURL = new QLineEdit;
    m_pushURL->setPlaceholderText(QStringLiteral("https://ntfy.sh/…"));
    m_pushURL->setText(d.text(Key::PushURL));
    m_pushURL->setClearButtonEnabled(true);
    connect(m_pushURL, &QLineEdit::editingFinished, this, &RemotePage::commitPush);
    // The token is a secret: typed and kept, never shown.
    m_pushToken = new QLineEdit;
    m_pushToken->setEchoMode(QLineEdit::Password);
    m_pushToken->setPlaceholderText(L(QStringLiteral("Access token (optional)")));
    m_pushToken->setText(d.text(Key::PushToken));
    connect(m_pushToken, &QLineEdit::editingFinished, this, &RemotePage::commitPush);
    auto* topicLabel = new ColorText(L(QStringLiteral("Topic")), &Theme::muted, 13);
    auto* tokenLabel = new ColorText(L(QStringLiteral("Token")), &Theme::muted, 13);
    const int labelWidth = std::max(topicLabel->fontMetrics().horizontalAdvance(topicLabel->text()),
                                    tokenLabel->fontMetrics().horizontalAdvance(tokenLabel->text())) +
                           4;
    topicLabel->setFixedWidth(labelWidth);
    tokenLabel->setFixedWidth(labelWidth);
    auto* topicRow = new QWidget;
    auto* topicLayout = new QHBoxLayout(topicRow);
    topicLayout->setContentsMargins(0, 0, 0, 0);
    topicLayout->setSpacing(10);
    topicLayout->addWidget(topicLabel, 0, Qt::AlignVCenter);
    topicLayout->addWidget(m_pushURL, 1, Qt::AlignVCenter);
    m_alertsCard->setContent(topicRow);
    m_ntfyLine = new ColorText(
        QString(), [this] { return m_ntfyOK ? Theme::muted() : Theme::warn(); }, 11);
    m_alertsCard->setContent(m_ntfyLine);
    auto* tokenRow = new QWidget;
    auto* tokenLayout = new QHBoxLayout(tokenRow);
    tokenLayout->setContentsMargins(0, 0, 0, 0);
    tokenLayout->setSpacing(10);
    tokenLayout->addWidget(tokenLabel, 0, Qt::AlignVCenter);
    tokenLayout->addWidget(m_pushToken, 1, Qt::AlignVCenter);
    m_alertsCard->setContent(tokenRow);
    m_testButton = lButton(QStringLiteral("Send a test alert"));
    connect(m_testButton, &QPushButton::clicked, this, &RemotePage::sendTestAlert);
    m_alertsCard->setContent(hbox({m_testButton}, 10));
    m_alertsCard->setContent(caption(QStringLiteral(
        "On ntfy.sh anyone who knows the topic's name can read its alerts: choose a long name nobody can guess, or "
        "use your own server with an access token.")));
    column->addWidget(m_alertsCard);
    connect(&m_service.alerts(), &PushAlerts::ntfyAnswered, this, &RemotePage::refresh);
    column->addStretch(1);

    connect(&m_service, &RemoteService::changed, this, &RemotePage::refresh);
    connect(&m_settings, &Defaults::changed, this, [this](const QString& key) {
        if (key.startsWith(QLatin1String("remote")) || key.startsWith(QLatin1String("push")) ||
            key == Settings::name(Key::RelayURL))
            refresh();
    });
    if (PortalLink* link = m_service.screenBackend().portal) usePortal(link);
    refresh();
}

// A field that loses the focus as it goes finishes editing: by then this page
// is no longer a RemotePage.
RemotePage::~RemotePage() {
    for (QLineEdit* field : {m_port, m_pushURL, m_pushToken, m_relayAddress}) field->disconnect(this);
}

QWidget* RemotePage::relayAddressPart() {
    m_relayAddressPart = new QWidget;
    auto* part = vbox(m_relayAddressPart, 6);
    m_relayAddress = new QLineEdit;
    m_relayAddress->setPlaceholderText(QStringLiteral("wss://relay.example.org/vorla/relay"));
    connect(m_relayAddress, &QLineEdit::editingFinished, this, &RemotePage::commitRelayAddress);
    auto* label = new ColorText(L(QStringLiteral("Relay")), &Theme::muted, 13);
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(label->text()) + 4);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(m_relayAddress, 1, Qt::AlignVCenter);
    part->addWidget(row);
    m_relayAddressProblem = new ColorText(QString(), &Theme::warn, 11);
    m_relayAddressProblem->hide();
    part->addWidget(m_relayAddressProblem);
    part->addWidget(caption(kRelayWhatToRun));
    return m_relayAddressPart;
}

QWidget* RemotePage::anywherePart() {
    m_anywherePart = new QWidget;
    m_anywhereQr = qrLabel();
    m_anywhereLink = new QLabel;
    m_anywhereLink->setTextFormat(Qt::PlainText);
    m_anywhereLink->setWordWrap(true);
    m_anywhereLink->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_anywhereLink->setFont(Chrome::font(11, QFont::Medium));
    auto* texts = new QWidget;
    auto* col = vbox(texts, 8);
    col->addWidget(new ColorText(
        L(QStringLiteral("From anywhere")), [] { return Theme::text(); }, 15, QFont::DemiBold));
    col->addWidget(caption(kAnywhereCaption));
    col->addWidget(m_anywhereLink);
    auto* layout = new QHBoxLayout(m_anywherePart);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);
    layout->addWidget(m_anywhereQr, 0, Qt::AlignVCenter);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    return m_anywherePart;
}

void RemotePage::enterRelayAddress(const QString& text) {
    m_relayAddress->setText(text);
    commitRelayAddress();
}

void RemotePage::commitRelayAddress() {
    const QString text = m_relayAddress->text().trimmed();
    // Empty: no relay. Anything else must be an address a relay answers on.
    const QString problem = text.isEmpty() ? QString() : RelayHost::addressProblem(text);
    m_relayAddressProblem->setText(problem.isEmpty() ? QString() : L(problem));
    m_relayAddressProblem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty() || m_settings.text(Key::RelayURL) == text) return;
    m_settings.set(Key::RelayURL, text);
    m_service.applyControl();
    refresh();
}

void RemotePage::refreshRelayAddress(bool shown) {
    m_relayAddressPart->setVisible(shown);
    // A refused address stays in the field, beside the reason, until it is mended.
    if (!m_relayAddress->hasFocus() && m_relayAddressProblem->isHidden())
        m_relayAddress->setText(m_settings.text(Key::RelayURL));
    const QString link =
        shown ? RelayHost::phonePageLink(RelayHost::base(m_settings.text(Key::RelayURL)), m_service.pairingCode())
              : QString();
    m_anywherePart->setVisible(!link.isEmpty());
    if (link.isEmpty() || link == m_anywhereLink->text()) return;
    m_anywhereLink->setText(link);
    m_anywhereQr->setVisible(showQr(m_anywhereQr, link));
}

QWidget* RemotePage::permissionRow(const QString& title, const QString& detail, bool& okFlag, QWidget*& buttons,
                                   QWidget*& mark) {
    mark = new Mark(okFlag);
    auto* texts = new QWidget;
    auto* col = vbox(texts, 2);
    col->addWidget(new ColorText(
        L(title), [] { return Theme::text(); }, 13, QFont::Medium));
    col->addWidget(caption(detail));
    // An X session has no prompt and no settings pane for these: checking
    // again is all there is. A Wayland desktop asks in its own dialog.
    QPushButton* allow = lButton(QStringLiteral("Allow"));
    connect(allow, &QPushButton::clicked, this, &RemotePage::allowPermissions);
    buttons = allow;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(mark, 0, Qt::AlignVCenter);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    layout->addWidget(allow, 0, Qt::AlignVCenter);
    return row;
}

void RemotePage::setPermissionsProbe(std::function<Permissions()> probe) {
    m_probe = std::move(probe);
    refreshPermissions();
    refresh();
}

void RemotePage::setScreenStatus(std::function<ScreenStatus()> source, std::function<void()> forgetProblem) {
    m_screenStatus = std::move(source);
    m_forgetScreenProblem = std::move(forgetProblem);
    refresh();
}

void RemotePage::refreshPermissions() {
    const Permissions p = m_probe ? m_probe() : Permissions{};
    m_captureOK = p.capture;
    m_inputOK = p.input;
    m_permissionReason = p.reason;
}

void RemotePage::allowPermissions() {
    if (m_request) m_request();
    refreshPermissions();
    refresh();
}

void RemotePage::commitPort() {
    bool ok = false;
    const int value = m_port->text().toInt(&ok);
    if (ok && m_settings.number(Key::RemotePort) != value) m_settings.set(Key::RemotePort, value);
}

void RemotePage::setServerOn(bool on) {
    // A port typed but not yet confirmed with Return is the one the user means:
    // the switch does not take the focus, so the field has not finished editing.
    commitPort();
    m_settings.set(Key::RemoteOn, on);
    m_service.serveAsSet();
    refresh();
}

void RemotePage::commitPush() {
    // Both read first: storing one refreshes the page, which shows the other as stored.
    const QString url = m_pushURL->text().trimmed();
    const QString token = m_pushToken->text().trimmed();
    if (m_settings.text(Key::PushURL) != url) {
        if (url.isEmpty())
            m_settings.remove(Key::PushURL);
        else
            m_settings.set(Key::PushURL, url);
    }
    if (m_settings.text(Key::PushToken) != token) {
        if (token.isEmpty())
            m_settings.remove(Key::PushToken);
        else
            m_settings.set(Key::PushToken, token);
    }
    m_service.applyControl();
    refresh();
}

void RemotePage::setPush(const QString& url, const QString& token) {
    m_pushURL->setText(url);
    m_pushToken->setText(token);
    commitPush();
}

void RemotePage::sendTestAlert() {
    // What was typed is what is tested, Return or not.
    commitPush();
    m_service.alerts().sendTest();
}

void RemotePage::makeNewCode() {
    const std::optional<QString> code = Crypto::newToken();
    if (!code) {
        qCWarning(lcRemote) << "no new pairing code: the random source failed";
        return;
    }
    m_settings.set(Key::RemoteToken, *code);
    m_service.applyControl();
    refresh();
}

void RemotePage::refresh() {
    auto& d = m_settings;
    const bool running = m_service.running();
    const bool control = d.flag(Key::RemoteControl);
    const bool relay = d.flag(Key::RemoteRelay);
    const bool screen = d.flag(Key::RemoteScreen);

    m_serverSwitch->setOn(d.flag(Key::RemoteOn));
    m_port->setEnabled(!running);
    if (!m_port->hasFocus()) m_port->setText(QString::number(qint64(d.number(Key::RemotePort))));
    m_addressRow->setVisible(running);
    if (running) {
        QList<QHostAddress> addresses;
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            if (!(i.flags() & QNetworkInterface::IsUp) || !(i.flags() & QNetworkInterface::IsRunning)) continue;
            for (const QNetworkAddressEntry& e : i.addressEntries()) addresses << e.ip();
        }
        const QStringList urls = dashboardUrls(addresses, m_service.server().port(), m_service.server().loopbackOnly());
        m_addresses->setText(urls.join(QLatin1Char('\n')));
    }

    m_remote->setVisible(running);
    m_controlSwitch->setOn(control);
    m_controlPart->setVisible(control);
    if (running && control) {
        const QString link = pairingLink(m_store.net().localIP, int(d.number(Key::RemotePort)), m_service.pairingCode(),
                                         m_store.hostName(), hardwareAddress(m_store.net().iface));
        if (link != m_link || m_qr->pixmap().isNull()) {
            m_link = link;
            m_qr->setVisible(showQr(m_qr, link));
        }
        const QString code = m_service.pairingCode();
        const QString page = phonePageLink(m_store.net().localIP, int(d.number(Key::RemotePort)), code);
        m_code->setText(codeInGroups(code));
        if (page != m_phoneLinkText || m_phoneQr->pixmap().isNull()) {
            m_phoneLinkText = page;
            // No local address, no link: nothing to scan.
            if (page.isEmpty()) m_phoneQr->clear();
            m_phoneQr->setVisible(!page.isEmpty() && showQr(m_phoneQr, page));
            const QString title = L(QStringLiteral("Open on your phone"));
            m_phoneLink->setText(
                page.isEmpty()
                    ? title.toHtmlEscaped()
                    : QStringLiteral("<a href=\"%1\">%2</a>").arg(page.toHtmlEscaped(), title.toHtmlEscaped()));
        }
    }
    m_relaySwitch->setOn(relay);
    m_relayRow->setVisible(relay);
    refreshRelayAddress(relay && running && control);
    const RelayHost& host = m_service.relay();
    const QString relayProblem = RelayHost::addressProblem(RelayHost::base(d.text(Key::RelayURL)));
    QString line = relayStatus(host.connected(), host.phones(), host.problem());
    if (!relayProblem.isEmpty()) line = relayProblem;
    if (host.connected() && host.phones() >= 1)
        line = L(QStringLiteral("Connected, {1} from afar"))
                   .replace(QStringLiteral("{1}"), QString::number(host.phones()));
    else if (line == QLatin1String("Ready for your phone") || line == QLatin1String("Connecting...") ||
             line == QLatin1String("Could not reach the relay.") || line == relayProblem)
        line = L(line);
    m_relayLine->setText(line);
    m_relayDot->update();

    const bool screenCard = running && control;
    if (screenCard && !m_screenCardWasShown) refreshPermissions();
    m_screenCardWasShown = screenCard;
    m_screen->setVisible(screenCard);
    m_screenSwitch->setOn(screen);
    m_screenPart->setVisible(screen);
    m_captureButtons->setVisible(!m_captureOK);
    m_inputButtons->setVisible(!m_inputOK);
    m_captureMark->update();
    m_inputMark->update();
    const ScreenStatus status =
        m_screenStatus ? m_screenStatus() : ScreenStatus{m_service.screen().viewerName(), m_service.screen().problem()};
    const QString& viewer = status.viewer;
    m_viewerRow->setVisible(!viewer.isEmpty());
    m_viewerLine->setText(L(QStringLiteral("{1} is viewing this screen")).replace(QStringLiteral("{1}"), viewer));
    QString problem = RemoteSettings::port(m_settings) >= 65535 ? L(kNoScreenPort) : status.problem;
    if (problem.isEmpty() && (!m_captureOK || !m_inputOK)) problem = m_permissionReason;
    m_screenProblem->setVisible(!problem.isEmpty());
    m_screenProblem->setText(problem);

    if (!m_pushURL->hasFocus() && m_pushURL->text().trimmed() != d.text(Key::PushURL))
        m_pushURL->setText(d.text(Key::PushURL));
    if (!m_pushToken->hasFocus() && m_pushToken->text().trimmed() != d.text(Key::PushToken))
        m_pushToken->setText(d.text(Key::PushToken));
    const bool topicSet = !d.text(Key::PushURL).trimmed().isEmpty();
    m_testButton->setEnabled(topicSet);
    const Ntfy::Answer& answer = m_service.alerts().ntfyAnswer();
    m_ntfyOK = answer.kind == Ntfy::Answer::Sent;
    const QString ntfyLine = topicSet ? L(Ntfy::describe(answer)) : QString();
    m_ntfyLine->setText(ntfyLine);
    m_ntfyLine->setVisible(!ntfyLine.isEmpty());
}

int RemotePage::visibleCards() const {
    return int(m_dashboard->isVisibleTo(this)) + int(m_remote->isVisibleTo(this)) + int(m_screen->isVisibleTo(this));
}

QString RemotePage::pairingLinkShown() const { return m_qr->isVisibleTo(this) ? m_link : QString(); }
QString RemotePage::addressesShown() const { return m_addressRow->isVisibleTo(this) ? m_addresses->text() : QString(); }

QString RemotePage::relayAddressProblemShown() const {
    return m_relayAddressProblem->isVisibleTo(this) ? m_relayAddressProblem->text() : QString();
}
QString RemotePage::anywhereLinkShown() const {
    return m_anywherePart->isVisibleTo(this) && m_anywhereQr->isVisibleTo(this) ? m_anywhereLink->text() : QString();
}
QString RemotePage::relayLineShown() const { return m_relayRow->isVisibleTo(this) ? m_relayLine->text() : QString(); }
QString RemotePage::viewerLineShown() const {
    return m_viewerRow->isVisibleTo(this) ? m_viewerLine->text() : QString();
}
bool RemotePage::portEditable() const { return m_port->isEnabled(); }
QString RemotePage::screenProblemShown() const {
    return m_screenProblem->isVisibleTo(this) ? m_screenProblem->text() : QString();
}
QString RemotePage::ntfyLineShown() const { return m_ntfyLine->isVisibleTo(this) ? m_ntfyLine->text() : QString(); }
bool RemotePage::tokenHidden() const { return m_pushToken->echoMode() == QLineEdit::Password; }
QString RemotePage::phoneLinkShown() const { return m_phoneRow->isVisibleTo(this) ? m_phoneLinkText : QString(); }
QString RemotePage::codeShown() const { return m_phoneRow->isVisibleTo(this) ? m_code->text() : QString(); }
bool RemotePage::phoneQrShown() const { return m_phoneQr->isVisibleTo(this) && !m_phoneQr->pixmap().isNull(); }
bool RemotePage::qrShown() const { return m_qr->isVisibleTo(this) && !m_qr->pixmap().isNull(); }
bool RemotePage::permissionButtonsShown() const {
    return m_captureButtons->isVisibleTo(this) || m_inputButtons->isVisibleTo(this);
}
