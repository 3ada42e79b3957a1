#include "ui/IconBadge.h"

#include "ui/CardChrome.h"
#include "ui/PageColors.h"
#include "ui/Theme.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <algorithm>
#include <vector>

namespace {

// One horizontal then one vertical running-sum pass over every channel of a
// premultiplied image; three rounds approximate a Gaussian closely enough for
// a soft shadow, at a cost linear in the pixels whatever the radius.
void boxBlurPass(QImage& img, int r) {
    const int w = img.width(), h = img.height();
    const int div = 2 * r + 1;
    std::vector<quint32> line(size_t(std::max(w, h)));
    auto run = [&](auto get, auto set, int n) {
        int sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i) {
            const QRgb px = get(std::clamp(i, 0, n - 1));
            sum[0] += qAlpha(px), sum[1] += qRed(px), sum[2] += qGreen(px), sum[3] += qBlue(px);
        }
        for (int i = 0; i < n; ++i) {
            line[size_t(i)] = qRgba(sum[1] / div, sum[2] / div, sum[3] / div, sum[0] / div);
            const QRgb out = get(std::clamp(i - r, 0, n - 1));
            const QRgb in = get(std::clamp(i + r + 1, 0, n - 1));
            sum[0] += qAlpha(in) - qAlpha(out);
            sum[1] += qRed(in) - qRed(out);
            sum[2] += qGreen(in) - qGreen(out);
            sum[3] += qBlue(in) - qBlue(out);
        }
        for (int i = 0; i < n; ++i) set(i, line[size_t(i)]);
    };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        run([row](int x) { return row[x]; }, [row](int x, QRgb v) { row[x] = v; }, w);
    }
    for (int x = 0; x < w; ++x) {
        run([&img, x](int y) { return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x]; },
            [&img, x](int y, QRgb v) { reinterpret_cast<QRgb*>(img.scanLine(y))[x] = v; }, h);
    }
}

void blur(QImage& img, qreal radiusPx) {
    const int r = std::max(1, int(std::lround(radiusPx / 2.0)));
    for (int i = 0; i < 3; ++i) boxBlurPass(img, r);
}

QPixmap renderBadge(Page page, qreal size, Look look, qreal dpr) {
    const qreal out = IconBadge::outset();
    const qreal side = size + 2 * out;
    QImage img(QSize(int(std::ceil(side * dpr)), int(std::ceil(side * dpr))), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);

    const QRectF square(out, out, size, size);
    const qreal radius = IconBadge::cornerRadius(size);
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    const qreal sym = IconBadge::symbolSize(size);
    const QRectF symRect(square.center().x() - sym / 2, square.center().y() - sym / 2, sym, sym);

    if (look == Look::gradient) {
        // The glow: the square in the tint at 45 %, 2 down, blurred by 5.
        {
            QPainter sp(&img);
            sp.scale(dpr, dpr);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.fillPath(shape.translated(0, 2), Theme::withOpacity(pageTint(page, look), 0.45));
        }
        blur(img, 5 * dpr);
    }

    QPainter p(&img);
    p.scale(dpr, dpr);
    p.setRenderHint(QPainter::Antialiasing);
    if (look == Look::gradient) {
        QLinearGradient g(square.topLeft(), square.bottomRight());
        const auto c = pageColors(page, look);
        g.setColorAt(0, c[0]);
        g.setColorAt(1, c[1]);
        p.fillPath(shape, g);
        Chrome::symbol(p, symRect.translated(0, 1), pageIcon(page), Theme::withOpacity(Qt::black, 0.25));
        Chrome::symbol(p, symRect, pageIcon(page), Qt::white);
        const qreal half = 0.25;
        p.setPen(QPen(Theme::withOpacity(Qt::white, 0.25), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(square.adjusted(half, half, -half, -half), radius - half, radius - half);
    } else {
        p.fillPath(shape, Theme::surface2());
        Chrome::symbol(p, symRect, pageIcon(page), Theme::iconTint());
    }
    p.end();
    QPixmap pm = QPixmap::fromImage(std::move(img));
    pm.setDevicePixelRatio(dpr);
    return pm;
}

}  // namespace

IconBadge::IconBadge(Page page, qreal size, QWidget* parent) : QWidget(parent), m_page(page), m_size(size) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(QString());
}

QSize IconBadge::sizeHint() const {
    const int side = int(std::ceil(m_size)) + 2 * outset();
    return {side, side};
}

QPixmap IconBadge::pixmap(Page page, qreal size, Look look, qreal dpr) {
    const QString key = QStringLiteral("vorla-badge|%1|%2|%3|%4|%5")
                            .arg(int(page))
                            .arg(size)
                            .arg(int(look))
                            .arg(Theme::isDark())
                            .arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm)) return pm;
    pm = renderBadge(page, size, look, dpr);
    QPixmapCache::insert(key, pm);
    return pm;
}

void IconBadge::paint(QPainter& p, const QPointF& topLeft, Page page, qreal size, Look look) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.drawPixmap(topLeft - QPointF(outset(), outset()), pixmap(page, size, look, dpr));
}

void IconBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QPointF(outset(), outset()), m_page, m_size, LookStore::shared().look());
}
