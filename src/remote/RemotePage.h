#pragma once
// The Remote page: start the dashboard server, pair a phone with the QR code
// of the pairing link, allow control, access from anywhere and screen
// control, and see who is viewing the screen; and, apart from the server,
// the ntfy topic phone alerts are published to.
//
// Cards follow the server and the settings: stopped, the dashboard card
// alone; running, the Vorla Remote card too; with control allowed, the
// Screen control card as well. Every switch stores its setting and lets the
// remote service re-derive the server, screen sharing and the relay. Main
// thread only.

#include "ui/PageView.h"

#include <QHostAddress>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

class CaptionText;
class Defaults;
class PortalLink;
class RemoteService;
class GlassCard;
class QLabel;
class QLineEdit;
class QPushButton;
class SwitchRow;

class RemotePage : public PageView {
    Q_OBJECT
public:
    RemotePage(Store& store, RemoteService& remote, QWidget* parent = nullptr);
    ~RemotePage() override;
    void refresh() override;

    // "vorla://pair?host=…&port=…&t=…&name=…&mac=…"; without a hardware
    // address the last item is the bare "mac".
    static QString pairingLink(const QString& host, int port, const QString& token, const QString& name,
                               const QString& mac);
    // "http://HOST:PORT/phone#CODE": the phone page with the code in the
    // fragment, which a browser never sends. Empty without an address.
    static QString phonePageLink(const QString& host, int port, const QString& token);
    // The code in groups of four, for typing it on the phone.
    static QString codeInGroups(const QString& token);
    // The QR code of the text's UTF-8 bytes at correction level M, one
    // module as 8 × 8 pixels; null when the text cannot be encoded.
    static QImage qrImage(const QString& text);
    // The relay line as composed in English ("Ready for your phone", ...).
    static QString relayStatus(bool connected, int phones, const QString& problem);
    // The hardware address of an interface, lower-case "aa:bb:…"; empty when
    // there is none. `sysRoot` is "/sys" but for tests.
    static QString hardwareAddress(const QString& iface, const QString& sysRoot = QStringLiteral("/sys"));
    // The dashboard's addresses for a server listening on `port`: on every
    // address of this machine's interfaces that another device can reach
    // (IPv4 first, then IPv6 in brackets; loopback and link-local left out),
    // or on 127.0.0.1 alone when it listens on loopback only or the machine
    // has no other address.
    static QStringList dashboardUrls(const QList<QHostAddress>& addresses, int port, bool loopbackOnly);

    // What this session allows screen sharing to do: capture the X display
    // (never under Wayland) and inject input through XTest. The page probes
    // the X server unless the service's screen backend goes through a portal.
    struct Permissions {
        bool capture = false;
        bool input = false;
        QString reason;  // why the last request for them was refused; empty otherwise
    };
    static Permissions probePermissions();
    // Replaces the probe (tests and the render tool).
    void setPermissionsProbe(std::function<Permissions()> probe);
    // A Wayland desktop grants both through its portal: the rows show what
    // `link` was granted, and "Allow" asks the desktop (its own dialog).
    void usePortal(PortalLink* link);
    // "Allow" on either row, as the user presses it.
    void allowPermissions();

    // Who views the screen and what went wrong there; by default what the
    // service's screen server says. Replaceable for tests and the render tool.
    struct ScreenStatus {
        QString viewer;
        QString problem;
    };
    // `forgetProblem` clears the source's problem once the desktop grants
    // capture (by default the screen server's).
    void setScreenStatus(std::function<ScreenStatus()> source, std::function<void()> forgetProblem = nullptr);

    // The server switch and the new-code button, as the user turns them.
    void setServerOn(bool on);
    void makeNewCode();
    // The topic and token fields, as the user types them; the test button.
    void setPush(const QString& url, const QString& token);
    void sendTestAlert();

    // What is on screen (tests).
    // The dashboard, Vorla Remote and Screen control cards shown (the alerts card always is).
    int visibleCards() const;
    // What the topic answered, under its field; empty while hidden.
    QString ntfyLineShown() const;
    // The token field shows dots, never the token.
    bool tokenHidden() const;
    QString pairingLinkShown() const;
    QString relayLineShown() const;
    // The relay's address part: the refusal shown under the field, and the
    // phone page's link through the relay (with its QR code).
    QString relayAddressProblemShown() const;
    QString anywhereLinkShown() const;
    // Takes the relay address as if typed into its field and confirmed.
    void enterRelayAddress(const QString& text);
    // The addresses the dashboard answers on, one a line; empty while stopped.
    QString addressesShown() const;
    QString viewerLineShown() const;
    bool portEditable() const;
    QString screenProblemShown() const;
    bool qrShown() const;
    QString phoneLinkShown() const;
    QString codeShown() const;
    bool phoneQrShown() const;
    bool permissionButtonsShown() const;

private:
    // Stores the port field's number when it differs from the setting.
    void commitPort();
    // Stores the topic and token fields when they differ from the settings.
    void commitPush();
    void refreshPermissions();
    // The relay's address: the field, what to run, and the phone page's link.
    QWidget* relayAddressPart();
    QWidget* anywherePart();
    void commitRelayAddress();
    void refreshRelayAddress(bool shown);
    QWidget* permissionRow(const QString& title, const QString& detail, bool& okFlag, QWidget*& buttons,
                           QWidget*& mark);

    RemoteService& m_service;
    Defaults& m_settings;
    GlassCard* m_dashboard = nullptr;
    GlassCard* m_remote = nullptr;
    GlassCard* m_screen = nullptr;
    SwitchRow* m_serverSwitch = nullptr;
    QLineEdit* m_port = nullptr;
    QWidget* m_addressRow = nullptr;
    QLabel* m_addresses = nullptr;
    SwitchRow* m_controlSwitch = nullptr;
    QWidget* m_controlPart = nullptr;
    QLabel* m_qr = nullptr;
    QString m_link;
    QLabel* m_phoneQr = nullptr;
    QLabel* m_phoneLink = nullptr;
    QLabel* m_code = nullptr;
    QWidget* m_phoneRow = nullptr;
    QString m_phoneLinkText;
    SwitchRow* m_relaySwitch = nullptr;
    QWidget* m_relayRow = nullptr;
    QWidget* m_relayDot = nullptr;
    CaptionText* m_relayLine = nullptr;
    QWidget* m_relayAddressPart = nullptr;
    QLineEdit* m_relayAddress = nullptr;
    CaptionText* m_relayAddressProblem = nullptr;
    QWidget* m_anywherePart = nullptr;
    QLabel* m_anywhereQr = nullptr;
    QLabel* m_anywhereLink = nullptr;
    SwitchRow* m_screenSwitch = nullptr;
    QWidget* m_screenPart = nullptr;
    QWidget* m_captureMark = nullptr;
    QWidget* m_inputMark = nullptr;
    QWidget* m_captureButtons = nullptr;
    QWidget* m_inputButtons = nullptr;
    QWidget* m_viewerRow = nullptr;
    CaptionText* m_viewerLine = nullptr;
    CaptionText* m_screenProblem = nullptr;
    bool m_captureOK = false;
    bool m_inputOK = false;
    bool m_screenCardWasShown = false;
    std::function<Permissions()> m_probe;
    std::function<void()> m_forgetScreenProblem;
    bool m_portalGranted = false;
    std::function<void()> m_request;
    QString m_permissionReason;
    std::function<ScreenStatus()> m_screenStatus;
    GlassCard* m_alertsCard = nullptr;
    QLineEdit* m_pushURL = nullptr;
    QLineEdit* m_pushToken = nullptr;
    QPushButton* m_testButton = nullptr;
    CaptionText* m_ntfyLine = nullptr;
    bool m_ntfyOK = false;
};
