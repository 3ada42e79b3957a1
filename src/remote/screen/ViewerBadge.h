#pragma once
// The floating capsule that tells whoever sits at this machine that a phone
// is watching the screen, with a button that ends the session at once.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

// The capsule's content, 330 x 40: a red dot, "<name> is viewing this
// screen" and "Disconnect".
class ViewerBadgeView : public QWidget {
    Q_OBJECT
public:
    explicit ViewerBadgeView(QWidget* parent = nullptr);
    // The viewer's name; empty while none is known ("A phone").
    // The badge is 330 x 40, wider when the sentence needs it (up to the
    // screen's width), so the window asks the compositor for a size that
    // shows the whole sentence.
    void setViewer(const QString& name);
    QString text() const;
    // The sentence as it is drawn now (elided only on a screen too narrow).
    QString shownText() const;
    static constexpr QSize baseSize{330, 40};

signals:
    void disconnectClicked();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_label;
    class QPushButton* m_button;
};

class ViewerBadge {
public:
    static ViewerBadge& shared();
    // Main thread. Shows the badge, or updates the name of the shown one;
    // it never takes focus. The button calls onDisconnect.
    void show(const QString& viewer, std::function<void()> onDisconnect);
    void hide();
    QWidget* window() const { return m_panel; }

private:
    QPointer<QWidget> m_panel;
};
