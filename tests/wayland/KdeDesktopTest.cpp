// Vorla on a real KDE Plasma 5.27 desktop (KdeSession.h): its tray items on
// plasmashell's panel, the popover over the icon, and screen sharing through
// the desktop's own portal (xdg-desktop-portal with KDE's backend, KWin's
// screen cast on the test's PipeWire). The person at the machine is played
// by kde_desktop.py, which looks through KWin's screenshots, clicks through
// KWin's fake input and answers the portal's dialog as a person would.

#include "KdeSession.h"
#include "../remote/TestPhone.h"
#include "../remote/PortalScreenServer.h"

#include "platform/InputEvent.h"
#include "platform/InputSink.h"
#include "platform/StatusNotifierItem.h"
#include "platform/WindowClose.h"
#include "platform/wayland/PortalLink.h"
#include "remote/screen/ScreenServer.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <tuple>

using wayland_test::Child;
using wayland_test::KdeSession;
using wayland_test::PipeWireRig;

namespace {

const QSize kScreen(1280, 720);
const QString code = QStringLiteral("test-pairing-code-0123456789abcd");

// Where two screenshots differ within `area`: the bounding box of the changed pixels.
QRect changed(const QImage& before, const QImage& after, QRect area) {
    if (before.size() != after.size() || before.isNull()) return {};
    area &= before.rect();
    int left = area.right() + 1, top = area.bottom() + 1, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                    std::abs(qBlue(a[x]) - qBlue(b[x])) <
                24)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The most common colour within `area`: a panel's own, around its icons.
QRgb commonColour(const QImage& screen, const QRect& area) {
    QHash<QRgb, int> count;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++count[screen.pixel(x, y) & 0xffffff];
    QRgb best = 0;
    int most = -1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) std::tie(best, most) = std::tuple(it.key(), it.value());
    return best | 0xff000000;
}

// Mean difference (the three channels summed) of `want` laid at `at` on `screen`; stops past `limit`.
double difference(const QImage& screen, const QImage& want, QPoint at, double limit) {
    const double stop = limit * want.width() * want.height();
    double sum = 0;
    for (int y = 0; y < want.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(screen.constScanLine(at.y() + y)) + at.x();
        const auto* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        for (int x = 0; x < want.width(); ++x)
            sum += std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                   std::abs(qBlue(a[x]) - qBlue(b[x]));
        if (sum > stop) return limit;
    }
    return sum / (want.width() * want.height());
}

struct Found {
    QRect rect;
    double error = 0;   // mean difference where it was found
    double absent = 0;  // the same picture's difference from the bare panel
};

// Where an item's own picture shows within `area` of `screen`, found by its
// pixels alone, whatever else on the panel moves: each of the renderings the
// item gives, and its largest scaled to the sizes a tray draws icons at, laid
// over the panel's colour and slid across the area. The best place, when it
// is much closer to the picture than the bare panel is (a lit or highlighted
// icon still is).
Found findPicture(const QImage& screen, QRect area, const QList<QImage>& renderings) {
    area &= screen.rect();
    if (renderings.isEmpty() || area.isEmpty()) return {};
    const QRgb panel = commonColour(screen, area);
    QList<QImage> candidates;
    const QImage largest = *std::max_element(renderings.cbegin(), renderings.cend(),
                                             [](const QImage& a, const QImage& b) { return a.width() < b.width(); });
    for (const QImage& r : renderings)
        if (r.height() <= area.height()) candidates << r;
    for (int side = 16; side <= 32 && side <= area.height(); side += 2)
        candidates << largest.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Found best;
    best.error = 1e9;
    for (const QImage& picture : candidates) {
        QImage laid(picture.size(), QImage::Format_RGB32);
        laid.fill(panel);
        QPainter(&laid).drawImage(0, 0, picture);
        QImage bare(picture.size(), QImage::Format_RGB32);
        bare.fill(panel);
        const double absent = difference(laid, bare, QPoint(0, 0), 1e9);
        for (int y = area.top(); y + laid.height() <= area.bottom() + 1; ++y)
            for (int x = area.left(); x + laid.width() <= area.right() + 1; ++x) {
                const double e = difference(screen, laid, QPoint(x, y), best.error);
                if (e < best.error) best = {QRect(QPoint(x, y), laid.size()), e, absent};
            }
    }
    return best.rect.isValid() && best.error < best.absent / 2 ? best : Found{{}, best.error, best.absent};
}

class KdeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rig.skipReason().isEmpty()) GTEST_SKIP() << rig.skipReason().toStdString();
        kde = std::make_unique<KdeSession>(rig, kScreen);
        if (!kde->skipReason().isEmpty()) GTEST_SKIP() << kde->skipReason().toStdString();
    }
    void TearDown() override {
        server.reset();
        link.reset();
        window.reset();
        vorla.reset();
        kde.reset();
        qunsetenv("PIPEWIRE_REMOTE");
    }

    // Vorla as the user starts it in the session; its overview item once the
    // tray has it.
    QString startVorla() {
        QProcessEnvironment env = kde->sessionEnv();
        // The desktop's services are asked, as a user's Vorla asks them; the
        // outside addresses stay on loopback, as every test has them.
        env.remove("VORLA_NO_SYSTEM_POLL");
        // Its tray and popover tell what they do, with the time, for a failure's message.
        env.insert("QT_LOGGING_RULES", "vorla.app.debug=true");
        env.insert("QT_MESSAGE_PATTERN", "%{time hh:mm:ss.zzz} %{message}");
        vorla = std::make_unique<Child>();
        if (!vorla->start(QCoreApplication::applicationDirPath() + "/vorla", {}, env, kde->path("vorla.log")))
            return {};
        QString item;
        waitUntil(
            [&] {
                for (const QString& entry : kde->trayItems())
                    if (itemId(entry) == "vorla-overview") item = entry;
                return !item.isEmpty() || !vorla->running();
            },
            60000);
        return item;
    }
    QString itemId(const QString& entry) {
        QDBusMessage msg = QDBusMessage::createMethodCall(entry.section('/', 0, 0), StatusNotifierItem::itemPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        msg << QString::fromLatin1(StatusNotifierItem::itemInterface) << QStringLiteral("Id");
        const QDBusMessage reply = busCall(kde->bus(), msg, 10000);
        return reply.arguments().isEmpty() ? QString()
                                           : reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    // The pictures the item gives the tray (IconPixmap), as images.
    QList<QImage> itemPictures(const QString& entry) {
        qDBusRegisterMetaType<SniImage>();
        qDBusRegisterMetaType<SniImageVector>();
        QDBusMessage msg = QDBusMessage::createMethodCall(entry.section('/', 0, 0), StatusNotifierItem::itemPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        msg << QString::fromLatin1(StatusNotifierItem::itemInterface) << QStringLiteral("IconPixmap");
        const QDBusMessage reply = busCall(kde->bus(), msg, 10000);
        if (reply.arguments().isEmpty()) return {};
        SniImageVector images;
        reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>() >> images;
        QList<QImage> out;
        for (const SniImage& image : images)
            if (const QImage i = StatusNotifierItem::fromSniImage(image); !i.isNull()) out << i;
        return out;
    }

    // The item's icon on the panel, once the panel shows it at the same place
    // in two screenshots (it lays its applets out again as items come and go);
    // `required`: its absence within `ms` is a failure of the test.
    QRect iconOnThePanel(const QString& entry, bool required = true, int ms = 60000) {
        const QList<QImage> pictures = itemPictures(entry);
        EXPECT_FALSE(pictures.isEmpty()) << "the item gives no pictures";
        const int panelTop = kScreen.height() - KdeSession::panelHeight;
        // A hovered icon is drawn lit: the pointer goes elsewhere first.
        kde->hands({"move", QString::number(kScreen.width() / 2), QString::number(kScreen.height() / 3)});
        QRect last;
        Found found;
        waitUntil(
            [&] {
                found = findPicture(kde->screenshot(), QRect(0, panelTop, kScreen.width(), KdeSession::panelHeight),
                                    pictures);
                const bool same = found.rect.isValid() && found.rect == last;
                last = found.rect;
                return same;
            },
            ms);
        if (required) {
            EXPECT_TRUE(found.rect.isValid()) << "Vorla's icon is not on the panel: the nearest place differs by "
                                              << found.error << " (the bare panel by " << found.absent << ")";
        }
        return found.rect;
    }

    // Vorla's popover as the X server has it (its window, where it lies), once shown.
    std::optional<QRect> popoverWindow() {
        auto run = [&](const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(kde->sessionEnv());
            p.start("xdotool", args);
            p.waitForFinished(20000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        const QString id = run({"search", "--onlyvisible", "--name", "^Vorla popover$"}).section('\n', 0, 0).trimmed();
        if (id.isEmpty()) return std::nullopt;
        // "Window N\n  Position: X,Y (screen: 0)\n  Geometry: WxH"
        static const QRegularExpression form(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                             QRegularExpression::DotMatchesEverythingOption);
        const auto m = form.match(run({"getwindowgeometry", id}));
        if (!m.hasMatch()) return std::nullopt;
        return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }
    // The popover's place once it has been the same twice, or nothing when none shows within `ms`.
    std::optional<QRect> settledPopover(int ms = 30000) {
        std::optional<QRect> last, now;
        waitUntil(
            [&] {
                now = popoverWindow();
                const bool same = now && last && *now == *last;
                last = now;
                return same;
            },
            ms);
        return now;
    }

    // Plasma's tray calls the item's Activate when its icon is clicked: the
    // test hears those calls on the bus.
    bool watchActivations() {
        activations = std::make_unique<Child>();
        return activations->startReading("dbus-monitor",
                                         {"--session", "type='method_call',interface='org.kde.StatusNotifierItem'"},
                                         kde->sessionEnv(), kde->path("activations.log")) &&
               // Once it listens, it has given up its own name.
               activations->waitForLineWhere([](const QByteArray& l) { return l.contains("member=NameLost"); }, 30000);
    }
    // The item's methods called so far, as the bus monitor told them ("Activate ContextMenu ...").
    QString calledMembers() const { return called.join(' '); }
    // A click on the icon through KWin, as the person's, once: the pointer
    // comes onto the icon first, as a hand's would, and clicks it. `before`
    // is what the hand does right before, in the same go as the move onto
    // the icon (a click elsewhere, a key; kde_desktop.py's actions): the
    // click follows as soon as the test's hands can make it, well within the
    // moment a person's quickest hand needs. Done once the tray has called
    // Activate (Plasma calls it for every click); what went wrong goes to `why`.
    bool clickIcon(const QRect& icon, std::string* why = nullptr, const QStringList& before = {}) {
        QStringList onto = {"move", QString::number(icon.left() + 2), QString::number(icon.center().y())};
        if (!before.isEmpty()) onto = before + QStringList{"+"} + onto;
        const QStringList click = {"click", QString::number(icon.center().x()), QString::number(icon.center().y())};
        const bool done = kde->hands(onto) && kde->hands(click);
        if (!done) {
            if (why) *why = "KWin's fake input failed: " + kde->log("commands").toStdString();
            return false;
        }
        // The tray's call, not one of the test's own.
        const QByteArray test = "sender=" + kde->bus().baseService().toUtf8() + " ";
        static const QRegularExpression member(QStringLiteral("member=(\\w+)"));
        if (activations->waitForLineWhere(
                [&](const QByteArray& l) {
                    if (const auto m = member.match(QString::fromUtf8(l)); m.hasMatch() && m.captured(1) != "NameLost")
                        called << m.captured(1);
                    return l.contains("member=Activate") && !l.contains(test);
                },
                30000))
            return true;
        if (why) {
            const QString shot = kde->path("unanswered-click.png");  // kept with VORLA_KEEP_TEST_FILES
            kde->screenshot().save(shot);
            *why = QStringLiteral("a click at %1,%2 %3x%4 brought no Activate (the screen: %5); plasmashell %6: %7")
                       .arg(icon.x())
                       .arg(icon.y())
                       .arg(icon.width())
                       .arg(icon.height())
                       .arg(shot)
                       .arg(kde->shellRunning() ? "runs" : "has ended", kde->log("plasmashell").right(600))
                       .toStdString() +
                   "; the item was called: " + calledMembers().toStdString() +
                   (activations->running() ? "" : "; the bus monitor ended: " + kde->log("activations").toStdString());
        }
        return false;
    }
    bool activate(const QString& item, QPoint at) {
        QDBusMessage activate = QDBusMessage::createMethodCall(item.section('/', 0, 0), StatusNotifierItem::itemPath,
                                                               StatusNotifierItem::itemInterface, "Activate");
        activate << at.x() << at.y();
        return busCall(kde->bus(), activate, 30000).type() == QDBusMessage::ReplyMessage;
    }
    // Vorla started and in the tray with its main window closed (it stays in
    // the tray); its overview item.
    QString vorlaInTheTray() {
        const QString item = startVorla();
        EXPECT_FALSE(item.isEmpty()) << "Vorla's overview item never reached the tray (it has "
                                     << kde->trayItems().join(", ").toStdString()
                                     << "): " << kde->log("vorla").right(800).toStdString();
        if (item.isEmpty()) return {};
        // The main window opens after the items are with the tray: it is
        // closed once it shows, and stays closed (an open window takes the
        // focus the popover is tested with).
        auto shown = [&] {
            QProcess p;
            p.setProcessEnvironment(kde->sessionEnv());
            p.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(vorla->pid())});
            p.waitForFinished(20000);
            return !p.readAllStandardOutput().trimmed().isEmpty();
        };
        EXPECT_TRUE(waitUntil(shown, 60000)) << "the main window never showed";
        EXPECT_TRUE(waitUntil(
            [&] {
                WindowClose::closeWindowsOf({qint32(vorla->pid())}, kde->sessionEnv().value("DISPLAY"));
                return waitUntil([&] { return !shown(); }, 3000);
            },
            30000))
            << "the main window stayed open";
        return item;
    }

    void startLink() {
        PortalLink::Options lo;
        lo.bus = kde->bus();
        lo.loadToken = [this](PortalSession::Grant g) { return tokens.value(int(g)); };
        lo.saveToken = [this](PortalSession::Grant g, const QString& t) { tokens[int(g)] = t; };
        lo.loadGrant = [this] { return granted; };
        lo.saveGrant = [this](bool g) { granted = g; };
        lo.unattended = [this] { return control; };
        link = std::make_unique<PortalLink>(lo);
        // This process reaches KWin's PipeWire as a client of the session would.
        qputenv("PIPEWIRE_REMOTE", rig.socketPath().toUtf8());
    }
    bool startServer() {
        server = remotetest::portalScreenServer(*link, code, 20000);
        return server != nullptr;
    }
    std::unique_ptr<remotetest::TestPhone> viewer() {
        auto p = std::make_unique<remotetest::TestPhone>(code);
        if (!p->open(server->listeningPort())) return nullptr;
        p->hello({{"name", "Test phone"}});
        if (!p->waitFor(ScreenCrypto::Kind::info, 1, 60000)) return nullptr;
        p->keepAlive(true);
        return p;
    }
    // The person at the machine presses "Allow" on the Remote page and
    // answers the desktop's dialog; whether a dialog came.
    bool allowAtTheMachine() {
        link->request();
        const bool asked = kde->answerDialog(60000);
        EXPECT_TRUE(
            waitUntil([&] { return link->state().phase == PortalLink::Phase::idle && link->access().granted; }, 60000))
            << link->state().problem.toStdString() << kde->log("portal-kde").right(600).toStdString();
        return asked;
    }
    // A window covering the screen that reports what reaches it.
    bool openWindow() {
        window = std::make_unique<Child>();
        QProcessEnvironment env = kde->sessionEnv();
        env.insert("GDK_BACKEND", "wayland");
        const QString script = QStringLiteral(VORLA_SOURCE_DIR "/tests/wayland/gnome_window.py");
        return window->startReading("/usr/bin/python3", {script}, env, kde->path("window.log")) &&
               window->waitForLine("ready", 60000);
    }

    PipeWireRig rig;
    std::unique_ptr<KdeSession> kde;
    std::unique_ptr<Child> vorla;
    QMap<int, QString> tokens;
    bool granted = false;
    bool control = false;
    std::unique_ptr<PortalLink> link;
    std::unique_ptr<ScreenServer> server;
    std::unique_ptr<Child> window;
    std::unique_ptr<Child> activations;
    QStringList called;  // the item's methods the bus monitor has told of
};

// Plasma's tray is a StatusNotifierItem host: Vorla's item registers with
// kded's watcher and shows on the panel at the bottom, found there by its own
// pixels. A click on it through KWin opens the popover right above it, above
// the panel. Closed by a click on the desktop or by Escape, the popover opens
// again at the next single click on the item, once the close has shown or
// right after the click or key that closed it; a click on the item of an
// open popover closes it.
TEST_F(KdeDesktop, TheTrayShowsVorlasItemsAndThePopoverOpensAboveTheIcon) {
    const QString item = vorlaInTheTray();
    ASSERT_FALSE(item.isEmpty());
    const QRect icon = iconOnThePanel(item);
    ASSERT_TRUE(icon.isValid());
    const int panelTop = kScreen.height() - KdeSession::panelHeight;
    EXPECT_GE(icon.top(), panelTop);
    EXPECT_LE(icon.width(), 40);
    const QImage withIcon = kde->screenshot();

    ASSERT_TRUE(watchActivations());
    std::string why;
    ASSERT_TRUE(clickIcon(icon, &why)) << "the tray never activated the item: " << why;
    const std::optional<QRect> popover = settledPopover();
    ASSERT_TRUE(popover) << "no popover appeared: " << kde->log("vorla").right(800).toStdString();
    // The panel stays above every window: a popover reaching under it would
    // show up to the panel's edge, cut off. Vorla's keeps a gap.
    EXPECT_LT(popover->bottom(), panelTop - 1) << "it reaches under the panel";
    EXPECT_GE(popover->bottom(), panelTop - 24) << "not right above the panel";
    EXPECT_TRUE(QRect(QPoint(0, 0), kScreen).contains(*popover));
    EXPECT_GE(icon.center().x(), popover->left());
    EXPECT_LE(icon.center().x(), popover->right() + 8);
    EXPECT_GE(popover->width(), 300) << "not the overview";
    EXPECT_GT(popover->height(), 400) << "not the overview";
    // And the desktop shows it there.
    EXPECT_TRUE(waitUntil(
        [&] {
            return changed(withIcon, kde->screenshot(), popover->adjusted(8, 8, -8, -8)) ==
                   popover->adjusted(8, 8, -8, -8);
        },
        30000))
        << "the popover is not on the screen";

    const QStringList desktopClick = {"click", QString::number(kScreen.width() / 4),
                                      QString::number(kScreen.height() / 3)};
    const QStringList escape = {"key", "1"};
    struct Round {
        const char* name;
        const QStringList& close;
        bool rightAfter;  // the click on the item follows at once, before the close shows
    };
    const Round rounds[] = {
        {"a click on the desktop, then the item's once the popover has gone", desktopClick, false},
        {"a click on the desktop and the item's right after", desktopClick, true},
        {"Escape, then a click on the item once the popover has gone", escape, false},
        {"Escape and a click on the item right after", escape, true},
    };
    for (int pass = 1; pass <= 2; ++pass) {
        for (const Round& round : rounds) {
            SCOPED_TRACE(testing::Message() << round.name << " (pass " << pass << ")");
            if (round.rightAfter) {
                ASSERT_TRUE(clickIcon(icon, &why, round.close)) << why;
            } else {
                ASSERT_TRUE(kde->hands(round.close)) << kde->log("commands").toStdString();
                ASSERT_TRUE(waitUntil([&] { return !popoverWindow(); }, 30000)) << "the popover stayed";
                ASSERT_TRUE(clickIcon(icon, &why)) << why;
            }
            const std::optional<QRect> again = settledPopover();
            ASSERT_TRUE(again) << "the click brought no popover; the item was called: " << calledMembers().toStdString()
                               << "; " << kde->log("vorla").right(800).toStdString();
            EXPECT_EQ(*again, *popover);
        }
    }

    // A click on the item closes it.
    ASSERT_TRUE(clickIcon(icon, &why)) << why;
    EXPECT_TRUE(waitUntil([&] { return !popoverWindow(); }, 30000)) << "the popover stayed";
    EXPECT_TRUE(vorla->running());
}

// Opened through the item's Activate (no click of X11's: the tray's call
// over D-Bus), the popover closes as a popover does: at a click elsewhere on
// the desktop (a native Wayland window, which X11 programs never see a click
// in), at Escape, and at a click on its item; the next Activate, right after
// the close has shown, opens it again.
TEST_F(KdeDesktop, APopoverOpenedThroughActivateClosesAtAClickElsewhereEscapeOrItsItem) {
    const QString item = vorlaInTheTray();
    ASSERT_FALSE(item.isEmpty());
    const QRect icon = iconOnThePanel(item);
    ASSERT_TRUE(icon.isValid());
    ASSERT_TRUE(watchActivations());
    struct Row {
        const char* name;
        std::function<bool()> close;
    };
    std::string why;
    const Row rows[] = {
        {"a click on the desktop", [&] { return kde->click(QPoint(kScreen.width() / 4, kScreen.height() / 3)); }},
        {"Escape", [&] { return kde->key(1); }},
        {"a click on its item", [&] { return clickIcon(icon, &why); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One call, as the tray makes one for each click, however soon it
        // follows the last close: it opens the closed popover. (Qt's word
        // that the last showing lost the focus, 100 ms late, must not close
        // the new one.)
        ASSERT_TRUE(activate(item, icon.center()));
        ASSERT_TRUE(settledPopover()) << "no popover appeared: " << kde->log("vorla").right(3000).toStdString();
        ASSERT_TRUE(row.close()) << why;
        EXPECT_TRUE(waitUntil([&] { return !popoverWindow(); }, 30000)) << "the popover stayed";
        EXPECT_TRUE(vorla->running());
    }
}

// Plasma 5.27's portal (Debian 12: xdg-desktop-portal 1.16, whose
// RemoteDesktop is version 1) starts a remote-control session with no dialog:
// KDE's backend asks nothing and shows its own tray item while the session
// runs. So the person's "Allow" and every later viewer get a session with
// keyboard and pointer and nobody at the machine, and the phone's input
// reaches the window under it through KWin.
TEST_F(KdeDesktop, ViewersGetRemoteControlWithNoDialogAndInputReachesAWindow) {
    ASSERT_TRUE(kde->portal()) << kde->skipReason().toStdString();
    ASSERT_TRUE(openWindow()) << "the test window did not show: " << kde->log("window").toStdString();
    control = true;
    startLink();
    // "Allow" on the Remote page; a dialog, should one come, is answered.
    link->request();
    const bool askedFirst = kde->answerDialog(8000);
    ASSERT_TRUE(
        waitUntil([&] { return link->state().phase == PortalLink::Phase::idle && link->access().granted; }, 60000))
        << link->state().problem.toStdString() << kde->log("portal-kde").right(600).toStdString();
    EXPECT_TRUE(granted);
    EXPECT_FALSE(askedFirst) << "Plasma's portal asked for remote control";

    QString typed;
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE(testing::Message() << "viewer " << n);
        link->acquire();
        EXPECT_FALSE(kde->answerDialog(4000)) << "the desktop asked again";
        ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::started; }, 60000))
            << link->state().problem.toStdString();
        EXPECT_TRUE(link->state().inputAvailable);
        EXPECT_EQ(link->state().size, kScreen);
        EXPECT_TRUE(kde->trayItems().size() >= 1) << "KDE's own notice of the session is not in the tray";

        auto input = link->inputSink();
        ASSERT_TRUE(input);
        input->setLocked([] { return false; });
        // A click in the middle of the screen, then typed text.
        InputEvent e;
        e.x = 0.5;
        e.y = 0.5;
        for (const auto type : {InputEvent::Type::move, InputEvent::Type::down, InputEvent::Type::up}) {
            e.type = type;
            input->handle(e);
        }
        EXPECT_TRUE(window->waitForLineWhere([](const QByteArray& l) { return l.startsWith("press "); }, 30000))
            << "the click did not reach the window";
        InputEvent text;
        text.type = InputEvent::Type::text;
        text.text = QStringLiteral("kde%1").arg(n);
        input->handle(text);
        // The entry keeps what earlier viewers typed.
        typed += text.text;
        const QByteArray want = "text " + typed.toUtf8();
        QByteArray last;
        EXPECT_TRUE(window->waitForLineWhere(
            [&](const QByteArray& l) {
                if (l.startsWith("text ")) last = l;
                return l == want;
            },
            30000))
            << "the text did not reach the window: its entry last read \"" << last.toStdString() << "\"";
        input->releaseAll();
        input.reset();
        link->release();
        ASSERT_TRUE(waitUntil([&] { return link->state().phase == PortalLink::Phase::idle; }, 30000));
    }
}

// The phone gets the desktop's picture through KWin's screen cast, with no
// dialog. KWin 5.27 records a cast's picture when an output reports what it
// repainted, which it does only when it renders through EGL on a DRM render
// node; without one it sends only pointer updates, and its own portal's
// previews stay empty too: on a machine without a render node the test says
// so and skips before it waits for a picture.
TEST_F(KdeDesktop, AViewerGetsTheDesktopsPictureWithNoDialog) {
    ASSERT_TRUE(kde->portal()) << kde->skipReason().toStdString();
    control = true;
    granted = true;
    startLink();
    // How the start ended, from the link's own signal: a failed start is
    // followed at once by idle, when the server lets go of the link, which a
    // poll can miss.
    std::optional<PortalLink::State> outcome;
    QObject whileThisTestRuns;
    QObject::connect(link.get(), &PortalLink::changed, &whileThisTestRuns, [&] {
        const PortalLink::State s = link->state();
        if (!outcome && (s.phase == PortalLink::Phase::started || s.phase == PortalLink::Phase::ended)) outcome = s;
    });
    ASSERT_TRUE(startServer());
    auto phone = viewer();
    ASSERT_TRUE(phone) << server->problem().toStdString();
    EXPECT_FALSE(kde->answerDialog(4000)) << "the desktop asked";
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 60000))
        << "the portal never answered: " << kde->log("portal-kde").right(600).toStdString();
    ASSERT_EQ(outcome->phase, PortalLink::Phase::started)
        << "the session ended before it started: " << outcome->problem.toStdString()
        << "; KDE's portal said: " << kde->log("portal-kde").right(600).toStdString();
    // Decided from the machine, before the picture is waited for.
    if (!wayland_test::hasRenderNode())
        GTEST_SKIP() << "no DRM render node (/dev/dri/renderD*): KWin 5.27 puts a picture into a screen cast only "
                        "with one";
    // Something that changes on the screen: the application launcher opens and closes.
    for (int i = 0; i < 2; ++i) kde->click(QPoint(20, kScreen.height() - KdeSession::panelHeight / 2));
    ASSERT_TRUE(phone->waitFor(ScreenCrypto::Kind::frame, 1, 60000))
        << "no picture reached the phone: " << server->problem().toStdString();
    const QImage frame = QImage::fromData(phone->of(ScreenCrypto::Kind::frame).back().payload, "JPG");
    EXPECT_EQ(frame.width() * kScreen.height() / kScreen.width(), frame.height()) << frame.width();
}

}  // namespace
