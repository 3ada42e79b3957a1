#pragma once
// The one popover that every tray item shares: a frameless popup window that
// hosts one content widget at a time, anchored under (or, near the bottom of
// the screen, over) the tray icon it belongs to, or at the pointer when the
// tray does not say where its icon is. It closes when the user clicks outside
// it or it loses focus, and takes the content's own size.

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

    // Shows the popover for an anchor in global coordinates; an empty anchor
    // means "at the pointer". Already shown: the new anchor replaces the old.
    void showAt(const QRect& anchor);
    void performClose();
    bool isShown() const { return isVisible(); }
    QRect anchor() const { return m_anchor; }

    // Where a popover of `size` goes for `anchor` on a screen whose usable area is `screen`.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& screen);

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
