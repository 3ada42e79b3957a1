#pragma once
// The texts a widget or a paint function actually draws, in drawing order:
// a paint device whose engine keeps every text item and draws nothing. Tests
// read what a user would see rather than what a widget was given.

#include <QLayout>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStringList>
#include <QTextItem>
#include <QWidget>

class DrawnText : public QPaintDevice {
public:
    explicit DrawnText(QSize size = {800, 600}) : m_size(size), m_engine(this) {}

    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QStringList& texts() const { return m_texts; }
    bool contains(const QString& text) const { return m_texts.contains(text); }

    // Everything `widget` and its visible children draw, laid out at `size`.
    static QStringList of(QWidget* widget, QSize size = {360, 900}) {
        widget->resize(size);
        widget->ensurePolished();
        if (widget->layout()) widget->layout()->activate();
        DrawnText device(size);
        widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
        return device.texts();
    }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(DrawnText* owner) : QPaintEngine(QPaintEngine::AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { m_owner->m_texts.append(item.text()); }
        Type type() const override { return QPaintEngine::User; }

    private:
        DrawnText* m_owner;
    };

    QSize m_size;
    mutable Engine m_engine;
    QStringList m_texts;
};
