#include "ui/FanView.h"

#include "metrics/Perf.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

namespace {

// The symbol in its fill, at one device size. Turning an image is far cheaper
// than laying out and filling the glyph fifteen times a second.
QImage fanImage(int px, double dpr, Look look) {
    const QColor data = Theme::data();
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(px).arg(dpr).arg(int(look)).arg(data.rgba());
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    if (cache.size() > 32) cache.clear();

    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, px, px);
        ViewPaint::symbol(p, box, QStringLiteral("fan.fill"), Qt::white);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        if (look == Look::gradient) {
            QLinearGradient g(box.topLeft(), box.bottomLeft());
            g.setColorAt(0, Theme::cyan());
            g.setColorAt(1, Theme::blue());
            p.fillRect(box, g);
        } else {
            p.fillRect(box, data);
        }
    }
    img.setDevicePixelRatio(dpr);
    cache.insert(key, img);
    return img;
}
}  // namespace

SpinningFan::SpinningFan(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_tick.setInterval(tickMs);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&Perf::shared(), &Perf::liteChanged, this, [this] {
        syncTimer();
        update();
    });
}

SpinningFan::SpinningFan(double rpm, double size, QWidget* parent) : SpinningFan(parent) {
    m_rpm = rpm;
    m_size = std::isfinite(size) && size > 0 ? size : 0;
}

void SpinningFan::setRpm(double rpm) {
    if (rpm == m_rpm) return;
    m_rpm = rpm;
    syncTimer();
    update();
}

void SpinningFan::setSize(double size) {
    m_size = std::isfinite(size) && size > 0 ? size : 0;
    updateGeometry();
    update();
}

double SpinningFan::clockSeconds(const QDateTime& when) { return when.toMSecsSinceEpoch() / 1000.0; }

double SpinningFan::angleAt(double t, double rpm) {
    if (!std::isfinite(t) || !std::isfinite(rpm)) return 0;
    double a = std::fmod(t * rpm / 60.0 * 360.0 * 0.25, 360.0);
    if (a < 0) a += 360.0;
    return std::isfinite(a) ? a : 0;
}

double SpinningFan::currentAngle() const {
    if (Perf::shared().lite()) return 0;
    return angleAt(clockSeconds(QDateTime::currentDateTimeUtc()), m_rpm);
}

void SpinningFan::syncTimer() {
    // A still fan (saver mode, no speed, off screen) schedules nothing.
    const bool turning = !Perf::shared().lite() && std::isfinite(m_rpm) && m_rpm != 0 && isVisible();
    if (turning && !m_tick.isActive())
        m_tick.start();
    else if (!turning)
        m_tick.stop();
}

void SpinningFan::showEvent(QShowEvent*) { syncTimer(); }
void SpinningFan::hideEvent(QHideEvent*) { syncTimer(); }

QSize SpinningFan::sizeHint() const {
    const int s = static_cast<int>(std::ceil(m_size));
    return {s, s};
}

void SpinningFan::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF square((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    paint(p, square, currentAngle(), LookStore::shared().look());
}

void SpinningFan::paint(QPainter& p, const QRectF& square, double angle, Look look) {
    const double side = 0.7 * square.width();
    if (!(side > 0)) return;
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const int px = static_cast<int>(std::ceil(side * dpr));
    const QImage img = fanImage(px, dpr, look);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(square.center());
    p.rotate(angle);
    p.drawImage(QRectF(-side / 2, -side / 2, side, side), img);
    p.restore();
}
