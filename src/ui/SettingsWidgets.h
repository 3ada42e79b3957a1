#pragma once
// Small controls of the Settings page: a switch row, wrapped secondary text,
// a link row, and a grid whose column count follows the width. Colours are
// resolved at every paint, so a change of appearance needs no rebuild.

#include "metrics/Page.h"
#include "ui/HoverButton.h"

#include <QLayout>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

// The platform's switch: a rounded track with a knob, the accent when on.
class SwitchButton : public HoverButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

    static constexpr QSize trackSize{32, 18};

protected:
    void paintEvent(QPaintEvent*) override;
};

// A label at the leading edge and a switch at the trailing edge. The label
// is the translated title, optionally after a leading picture (a page badge
// or a symbol tile). Clicking the label turns the switch as well.
class SwitchRow : public QWidget {
    Q_OBJECT
public:
    enum class Lead { none, pageBadge, overviewTile };

    SwitchRow(const QString& title, QWidget* parent = nullptr);
    // A panel row: the page's badge (20) before its title.
    SwitchRow(Page page, QWidget* parent = nullptr);
    // The overview row: the grid symbol on a rounded tile before "Overview".
    static SwitchRow* overviewRow(QWidget* parent = nullptr);

    QString title() const { return m_title; }  // as shown
    // The page of a panel row.
    std::optional<Page> page() const { return m_lead == Lead::pageBadge ? std::optional(m_page) : std::nullopt; }
    bool isOn() const;
    // Moves the switch without reporting it.
    void setOn(bool on);
    SwitchButton* button() const { return m_switch; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user turned the switch.
    void toggled(bool on);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    SwitchRow(const QString& shown, Lead lead, Page page, QWidget* parent);
    qreal leadWidth() const;

    QString m_title;
    Lead m_lead = Lead::none;
    Page m_page = Page::dashboard;
    SwitchButton* m_switch = nullptr;
};

// Secondary text that wraps: caption size, muted colour.
class CaptionText : public QWidget {
    Q_OBJECT
public:
    // `shown` is displayed as given (translate before).
    explicit CaptionText(const QString& shown, QWidget* parent = nullptr, qreal px = 11);
    // In a font and a colour of the caller's, the colour resolved at every
    // paint; its natural width stops at `naturalWidth`.
    CaptionText(const QString& shown, const QFont& font, std::function<QColor()> color, QWidget* parent = nullptr,
                int naturalWidth = 420);
    QString text() const { return m_text; }
    void setText(const QString& shown);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    std::function<QColor()> m_color;  // none: the muted caption colour
    int m_naturalWidth = 520;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

// Whether a link may be opened: http, https and mailto only.
bool isOpenableLink(const QUrl& url);
// Opens an openable link with the desktop's handler; false (and nothing
// opened) for any other.
bool openLink(const QUrl& url);

// One About row: symbol, translated title, and at the trailing edge the
// link text, shown verbatim on one line, that opens the destination.
class LinkRow : public QWidget {
    Q_OBJECT
public:
    LinkRow(const QString& symbol, const QString& title, const QUrl& destination, const QString& text,
            QWidget* parent = nullptr);

    QString title() const { return m_title; }  // as shown
    QString linkText() const { return m_text; }
    QUrl destination() const { return m_url; }
    // Replaces what a click does (tests); the default opens the link.
    void setOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }
    void activate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QRectF linkRect() const;

    QString m_symbol, m_title, m_text;
    QUrl m_url;
    bool m_hover = false;
    std::function<void(const QUrl&)> m_opener;
};
