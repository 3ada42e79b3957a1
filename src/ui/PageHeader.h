#pragma once
// The header of a main-window page: (gradient look) the page badge, the title
// over a one-line subtitle, then, for a page that can have a panel item,
// its panel switch, and the "Live" mark. Items sit on the vertical centre
// in the gradient look and on the title's baseline in the flat look.

#include "metrics/Page.h"
#include "ui/HoverButton.h"
#include "ui/Looks.h"
#include "ui/ViewPaint.h"

#include <QWidget>

class Defaults;

// The switch that shows or hides a page's panel item. It is bound to the
// Boolean setting "mod.<page title in lower case>" (absent: the page's
// default): turning it writes the setting, and a setting changed elsewhere
// moves the switch.
class ModuleToggle : public HoverButton {
    Q_OBJECT
public:
    // The setting lives in `settings`.
    ModuleToggle(Page page, Defaults& settings, QWidget* parent = nullptr);

    Page page() const { return m_page; }
    QString settingKey() const { return settingKey(m_page); }
    static QString settingKey(Page page);
    // The setting's value when it holds a Boolean, else the page's default.
    static bool storedValue(const Defaults& settings, Page page);

    QSize sizeHint() const override;
    // Distance from the top edge to the label's baseline.
    qreal baseline() const;

    static constexpr QSizeF trackSize{26, 15};

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    Page m_page;
    Defaults& m_settings;
    QString m_label;
};

class PageHeader : public QWidget {
    Q_OBJECT
public:
    // `settings` holds the page's panel switch.
    PageHeader(Page page, Defaults& settings, const QString& subtitle, QWidget* parent = nullptr);

    Page page() const { return m_page; }
    QString title() const { return m_title; }        // shown (translated) title
    QString subtitle() const { return m_subtitle; }  // shown (translated) subtitle
    QString liveText() const { return m_live; }      // shown "Live" mark
    void setSubtitle(const QString& subtitle);
    // A subtitle already in the interface language, shown as given: names
    // from the machine (host, chip, interface) must not pass the translation.
    void setShownSubtitle(const QString& shown);
    ModuleToggle* toggle() const { return m_toggle; }  // absent for pages without an item

    static constexpr qreal spacing = 12;
    static constexpr qreal badgeSize = 46;

    // Where each part goes for a width and a look (exposed for tests).
    struct Layout {
        QRectF badge;       // empty in the flat look
        QPointF titleBase;  // left end of the title's baseline
        QPointF subtitleBase;
        qreal subtitleWidth = 0;
        QRectF toggle;  // empty without a switch
        QPointF dot;    // centre of the "Live" dot
        QPointF liveBase;
        qreal height = 0;
    };
    Layout layoutFor(qreal width, Look look) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();

    Page m_page;
    QString m_title;
    QString m_subtitle;
    QString m_live;
    ModuleToggle* m_toggle = nullptr;
    ViewPaint::FitMemo m_fit;
};
