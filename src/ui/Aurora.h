#pragma once
// The window background. Flat: the background token. Gradient: the background
// with two soft glows, the tint from the top left and purple from the bottom
// right, stronger in the dark (k = 1) than in the light (k = 0.55). A new tint
// eases in over 0.8 s, or at once in saver mode.
//
// Painting is one cached pixmap per size, tint and appearance, so the pages
// on top of it can repaint every sampling pass without redrawing the glows.

#include "ui/Looks.h"

#include <QColor>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

class Aurora : public QWidget {
    Q_OBJECT
public:
    explicit Aurora(const QColor& tint = QColor(), QWidget* parent = nullptr);

    QColor tint() const { return m_target; }
    // The tint drawn now (differs from tint() while easing towards it).
    QColor shownTint() const { return m_shown; }
    void setTint(const QColor& tint);
    bool animating() const;

    static constexpr int tintAnimationMs = 800;
    static qreal intensity(bool dark) { return dark ? 1.0 : 0.55; }
    static constexpr qreal tintOpacity = 0.3;
    static constexpr qreal purpleOpacity = 0.2;
    static constexpr qreal tintRadius = 560;
    static constexpr qreal purpleRadius = 520;

    static void paint(QPainter& p, const QRectF& rect, const QColor& tint, bool dark, Look look);

    // The background as it stands, at the widget's size and density; null
    // while a new tint eases in. Cards over it take their backdrop from it.
    const QPixmap& picture();
    // Changes whenever picture() is drawn anew.
    quint64 pictureSerial() const { return m_pictureSerial; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_target;
    QColor m_shown;
    QVariantAnimation m_anim;
    QPixmap m_cache;
    QString m_cacheKey;
    quint64 m_pictureSerial = 0;
};
