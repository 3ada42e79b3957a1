#pragma once
// The one popover that every tray item shares: a frameless popup window that
// hosts one content widget at a time, anchored where the tray says the click
// was, else at the tray icon, else at the pointer. It stays inside the
// screen's available area, so it never covers the panel: under a panel at the
// top of the screen it opens below it, over one at the bottom above it, beside
// one at the left or right. It closes when the user clicks outside it or it
// loses focus, and takes the content's own size.

#include <QPointer>
#include <QRect>
#include <QWidget>

class QVBoxLayout;

class Popover : public QWidget {
    Q_OBJECT
public:
    explicit Popover(QWidget* parent = nullptr);

    // Replaces the content (the old one is deleted) without showing anything.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Shows the popover for an anchor in global coordinates (an icon's
    // rectangle, or a 1 x 1 rectangle at a point); an empty anchor means "at
    // the pointer". Already shown: the new anchor replaces the old.
    void showAt(const QRect& anchor);
    void performClose();
    bool isShown() const { return isVisible(); }
    QRect anchor() const { return m_anchor; }

    // The top-left corner of a popover of `size` for `anchor` (a rectangle, or
    // 1 x 1 at a point) on a screen of geometry `screen` whose area left free
    // by panels is `available`. An anchor outside the available area lies on a
    // panel: the popover opens off that panel's inner edge, centred on the
    // anchor along it. An anchor inside opens below it when there is room, else
    // above. The result always lies inside `available` (a few pixels in from
    // its edges when there is room), the top-left corner when it cannot fit.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen, const QRect& available);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void place();
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_content;
    QRect m_anchor;
};
