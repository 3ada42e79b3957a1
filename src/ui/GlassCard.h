#pragma once
// A card: an optional caption over the caller's content, padded 16 with 12
// between the rows, on a rounded surface. Flat: radius 16, the surface token.
// Gradient: radius 18, the surface at 72 %, a wash of the tint from the top
// left (6 %, 10 % while the pointer is over the card) and a fading border.

#include "ui/Looks.h"

#include <QColor>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

class Aurora;
class ChromeText;

class GlassCard : public QWidget {
    Q_OBJECT
public:
    // icon is kept for callers that ask for it; the caption shows the title only.
    explicit GlassCard(const QString& title = QString(), const QString& icon = QString(), const QColor& tint = QColor(),
                       QWidget* content = nullptr, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    QColor tint() const { return m_tint; }
    void setTint(const QColor& tint);
    bool hover() const { return m_hover; }

    // The body: content widgets and layouts go here, below the caption.
    QVBoxLayout* body() const { return m_body; }
    // Puts w as the card's content (after any content added before).
    void setContent(QWidget* w);
    // The caption, absent for a card without a title.
    ChromeText* caption() const { return m_caption; }

    static constexpr qreal padding = 16;
    static constexpr qreal spacing = 12;
    static constexpr qreal captionTracking = 0.8;
    static qreal cornerRadius(Look look) { return look == Look::flat ? 16 : 18; }
    static qreal washOpacity(bool hover) { return hover ? 0.10 : 0.06; }
    static constexpr qreal surfaceOpacity = 0.72;
    static constexpr qreal borderWidth = 0.8;

    // The card's background alone, for views that draw a card in place.
    static void paintBackground(QPainter& p, const QRectF& rect, const QColor& tint, bool hover, Look look);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    // The window background the card lies on, if nothing else lies between.
    Aurora* backdrop() const;

    QString m_title;
    QString m_icon;
    QColor m_tint;
    bool m_hover = false;
    QVBoxLayout* m_outer = nullptr;
    QVBoxLayout* m_body = nullptr;
    ChromeText* m_caption = nullptr;
    QPixmap m_cache;  // the card's own, see-through background
    QString m_cacheKey;
    QPixmap m_opaque;  // the same over the window background under the card
    QString m_opaqueKey;
};
