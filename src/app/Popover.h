#pragma once
// The one popover that every tray item shares: a frameless popup window that
// hosts one content widget at a time, anchored where the tray says the click
// was, else at the tray icon, else at the pointer. It stays inside the
// screen's available area, so it never covers the panel: under a panel at the
// top of the screen it opens below it, over one at the bottom above it, beside
// one at the left or right. It closes when the user clicks outside it or it
// loses focus, or on Escape pressed in any of Vorla's windows (a compositor
// may leave the keyboard with the window that had it). Where a popup cannot
// learn of a click elsewhere (KWin on Wayland), it is a window the window
// manager activates, and closes the moment the X server moves the focus away
// from it. It takes the content's own size, except where the screen has no
// room for the content's height: then it is as tall as the room and the
// content scrolls. A content's footer (its
// direct child named footerName) is pinned under the scrolling part, so its
// buttons always show.

#include <QPointer>
#include <QRect>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

class Popover : public QWidget {
    Q_OBJECT
public:
    // A popup, or a window the window manager manages (see
    // WindowSystem::popupNeedsManagedWindow); the session decides unless told.
    enum class Kind { popup, managed };
    explicit Popover(QWidget* parent = nullptr);
    explicit Popover(Kind kind, QWidget* parent = nullptr);

    // Replaces the content (the old one is deleted, with its footer) without
    // showing anything.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // The object name of a content's footer, and the footer pinned now (null: none).
    static constexpr const char* footerName = "popoverFooter";
    QWidget* footer() const { return m_footer; }

    // Shows the popover for an anchor in global coordinates (an icon's
    // rectangle, or a 1 x 1 rectangle at a point); an empty anchor means "at
    // the pointer". Already shown: the new anchor replaces the old.
    void showAt(const QRect& anchor);
    void performClose();
    bool isShown() const { return isVisible(); }
    // A window the window manager manages (see WindowSystem::popupNeedsManagedWindow):
    // no press of a tray's closes it, as it closes only when the focus leaves it.
    bool isManaged() const { return m_managed; }
    QRect anchor() const { return m_anchor; }

    // Where a popover that would like to be `size` goes for `anchor` (a
    // rectangle, or 1 x 1 at a point) on a screen of geometry `screen` whose
    // area left free by panels is `available`. An anchor outside the available
    // area lies on a panel: the popover opens off that panel's inner edge,
    // centred on the anchor along it. An anchor inside opens below it when
    // there is room, else above, else on the side with more room; a point
    // within a panel's depth of the top or bottom edge, where nothing is
    // reserved, is taken to lie on a panel that reserves none, as deep as
    // twice that distance (its icons sit across its middle) and never less
    // than a panel's usual depth. It never
    // covers the anchor or a panel: a popover taller than its room gets the
    // room's height (a few pixels short of its edge). It lies inside
    // `available`, a few pixels in from its edges when there is room; one
    // wider than the area starts at its left edge.
    static QRect placement(const QRect& anchor, const QSize& size, const QRect& screen, const QRect& available);
    // The same for a popover opened at the pointer because the host gave no
    // position (a D-Bus host's Activate(0, 0)): the pointer may be anywhere,
    // so along a screen edge where nothing is reserved (a bar under sway, as
    // XWayland sees it) a panel's usual depth is kept clear as well.
    static QRect placementAtPointer(const QPoint& pointer, const QSize& size, const QRect& screen,
                                    const QRect& available);
    static constexpr int unreservedPanelDepth = 48;

    // The size the content asks for: its size hint within its own limits,
    // its height for that width when it has one.
    static QSize preferredSize(const QWidget* content);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* e) override;
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void place();
    QVBoxLayout* m_layout;
    QScrollArea* m_scroll;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_footer;
    QRect m_anchor;
    bool m_atPointer = false;  // no anchor was given: m_anchor is the pointer
    bool m_placeQueued = false;
    // A window the window manager manages, which closes when it is
    // deactivated, instead of a popup (see WindowSystem::popupNeedsManagedWindow).
    const bool m_managed;
    bool m_hasFocus = false;  // managed: the X server gave this showing the focus
    quint64 m_showing = 0;    // counts the times it was shown
};
