#pragma once
// The card a page's tray item opens: a header (badge, title, headline value),
// the page's body, and a footer with "Open Vorla" (the main window at this
// page) and a quit button. 320 points wide; the height follows the body. It
// redraws whenever the store publishes, reading its current values; it never
// samples by itself.
//
// Also the small painted controls the popups share: the footer buttons, a
// symbol-and-text label and the faint divider.

#include "metrics/Page.h"
#include "ui/HoverButton.h"

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

class ChromeText;
class PopupBody;
class PowerManager;
class QVBoxLayout;
class Store;

// The headline of a page's popup, from the store's current values.
QString popupHeadline(Page page, const Store& s, const PowerManager& pm);

// A small push button: the prominent style is filled with its tint, the
// bordered style is a plain surface with a thin border. Shows a symbol, a
// text or both; the text and the hover help are translated when made.
class PopupButton : public HoverButton {
    Q_OBJECT
public:
    enum class Style { prominent, bordered };
    PopupButton(const QString& text, const QString& symbol, Style style, const QColor& tint = QColor(),
                QWidget* parent = nullptr);
    QString symbolName() const { return m_symbol; }
    QSize sizeHint() const override;

    // The prominent style's fill for a tint (the accent when invalid), as
    // pressed or hovered; and the ink drawn on a fill: white, or the light
    // appearance's text colour where white would be hard to read (pale tints).
    static QColor prominentFill(const QColor& tint, bool down, bool hover);
    static QColor inkOn(const QColor& fill);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    Style m_style;
    QColor m_tint;
};

// A symbol followed by a text, in one colour and font (the text translated).
class IconText : public QWidget {
    Q_OBJECT
public:
    IconText(const QString& symbol, const QString& text, const QFont& font, std::function<QColor()> color,
             QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol, m_text;
    QFont m_font;
    std::function<QColor()> m_color;
};

// A hairline across the column at 30 % opacity.
class PopupDivider : public QWidget {
    Q_OBJECT
public:
    explicit PopupDivider(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 1}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

class PopupHeader : public QWidget {
    Q_OBJECT
public:
    PopupHeader(Page page, const QString& value, QWidget* parent = nullptr);
    Page page() const { return m_page; }
    QString value() const;  // the value as shown
    void setValue(const QString& value);
    static constexpr double badgeSize = 30;
    // Where the badge goes, in the header's coordinates.
    QRectF badgeRect() const;

private:
    Page m_page;
    ChromeText* m_value;
};

class MenuPopup : public QWidget {
    Q_OBJECT
public:
    using OpenAction = std::function<void(std::optional<Page>)>;
    // onOpen is called with the page by the open button.
    MenuPopup(Page page, Store& s, OpenAction onOpen, QWidget* parent = nullptr);

    Page page() const { return m_page; }
    static constexpr int popupWidth = 320;
    PopupHeader* header() const { return m_header; }
    PopupBody* body() const { return m_body; }
    PopupButton* openButton() const { return m_open; }
    PopupButton* quitButton() const { return m_quit; }

    // Reads the store again (the store's change signal calls it).
    void reload();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Page m_page;
    Store& m_store;
    PopupHeader* m_header;
    PopupBody* m_body;
    PopupButton* m_open;
    PopupButton* m_quit;
};
