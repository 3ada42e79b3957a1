#pragma once
// The main window's sidebar: every page but Settings in page order, then
// Settings alone in a second section, which can carry the "Update" capsule,
// or in its place a short word that the settings are not being saved.
// A row shows the page's badge (gradient look) or its symbol (flat look) and
// its translated title. Colours and the look are read at every paint; the
// window rebuilds the sidebar when the language changes.
//
// Main thread only.

#include "metrics/Page.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(QWidget* parent = nullptr);

    // The two sections, in order.
    static QList<Page> firstSection();
    static QList<Page> secondSection();

    Page selected() const { return m_selected; }
    void setSelected(Page page);
    bool updateShown() const { return m_update; }
    void setUpdateShown(bool shown);
    QString rowTitle(Page page) const;  // as shown
    QRectF rowRect(Page page) const;
    // A short English word about the settings file ("Not saved"), shown on
    // the Settings row in place of "Update" while it is not empty.
    void setSettingsNotice(const QString& english);
    QString capsuleText() const;  // as shown; empty while the capsule is hidden
    QRectF capsuleRect() const;   // empty while the capsule is hidden

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int minimumWidth = 190;
    static constexpr int idealWidth = 205;
    static constexpr qreal topInset = 22;
    static constexpr qreal rowHeight = 32;
    static constexpr qreal rowGap = 2;
    static constexpr qreal sectionGap = 14;
    static constexpr qreal sideInset = 10;
    static constexpr qreal badgeSize = 24;

signals:
    // The user chose a row (also the selected one).
    void pageChosen(Page page);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    std::optional<Page> pageAt(const QPointF& pos) const;
    void paintRow(QPainter& p, Page page) const;

    Page m_selected = Page::dashboard;
    std::optional<Page> m_hover;
    bool m_update = false;
    QList<QString> m_titles;  // by page index, translated when made
    QString m_updateText;
    QString m_notice;  // translated
};
