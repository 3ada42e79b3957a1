#include "ui/PaintCensus.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QTextStream>
#include <QWidget>
#include <algorithm>
#include <cstdio>

PaintCensus::PaintCensus(QObject* parent) : QObject(parent) {
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QString text;
        QTextStream out(&text);
        report(out);
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    });
}

void PaintCensus::start() {
    qApp->installEventFilter(this);
    m_since.start();
}

bool PaintCensus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && !m_inPaint.contains(watched)) {
        Tally& t = m_byClass[watched->metaObject()->className()];
        ++t.paints;
        for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) t.pixels += qint64(r.width()) * r.height();
        // Delivered from here to time the widget's own painting.
        m_inPaint.insert(watched);
        QElapsedTimer clock;
        clock.start();
        QCoreApplication::sendEvent(watched, event);
        m_byClass[watched->metaObject()->className()].ns += clock.nsecsElapsed();
        m_inPaint.remove(watched);
        return true;
    } else if (event->type() == QEvent::UpdateRequest && watched->isWidgetType() &&
               static_cast<QWidget*>(watched)->isWindow() && !m_inRepaint) {
        // The repaint is delivered from here, to time it whole (painting and the write to the display).
        ++m_windowRepaints;
        m_inRepaint = true;
        QElapsedTimer t;
        t.start();
        QCoreApplication::sendEvent(watched, event);
        m_repaintNs += t.nsecsElapsed();
        m_inRepaint = false;
        return true;
    } else if (event->type() == QEvent::LayoutRequest && !m_inLayout) {
        ++m_layouts;
        ++m_layoutsByClass[watched->metaObject()->className()];
        m_inLayout = true;
        QElapsedTimer t;
        t.start();
        QCoreApplication::sendEvent(watched, event);
        m_layoutNs += t.nsecsElapsed();
        m_inLayout = false;
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void PaintCensus::reset() {
    m_byClass.clear();
    m_windowRepaints = 0;
    m_repaintNs = 0;
    m_layouts = 0;
    m_layoutNs = 0;
    m_layoutsByClass.clear();
    m_passes = 0;
    m_since.restart();
}

void PaintCensus::report(QTextStream& out) {
    const double seconds = std::max<qint64>(1, m_since.elapsed()) / 1000.0;
    const double passes = std::max<qint64>(1, m_passes);
    Tally total;
    QList<QPair<QByteArray, Tally>> rows;
    for (auto it = m_byClass.cbegin(); it != m_byClass.cend(); ++it) {
        rows.append({it.key(), it.value()});
        total.paints += it->paints;
        total.pixels += it->pixels;
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.pixels > b.second.pixels; });
    out << QStringLiteral(
               "census %1 s, %2 passes: %3 window repaints (%4/s, %5 ms each), %6 layouts (%9 ms each); "
               "per pass %7 paints, %8 kpx\n")
               .arg(seconds, 0, 'f', 1)
               .arg(m_passes)
               .arg(m_windowRepaints)
               .arg(m_windowRepaints / seconds, 0, 'f', 1)
               .arg(m_windowRepaints ? m_repaintNs / 1e6 / m_windowRepaints : 0.0, 0, 'f', 2)
               .arg(m_layouts)
               .arg(total.paints / passes, 0, 'f', 1)
               .arg(total.pixels / passes / 1000.0, 0, 'f', 1)
               .arg(m_layouts ? m_layoutNs / 1e6 / m_layouts : 0.0, 0, 'f', 2);
    if (!m_layoutsByClass.isEmpty()) {
        out << QStringLiteral("census   layouts:");
        for (auto it = m_layoutsByClass.cbegin(); it != m_layoutsByClass.cend(); ++it)
            out << QLatin1Char(' ') << QString::fromLatin1(it.key()) << QLatin1Char(' ') << it.value();
        out << QLatin1Char('\n');
    }
    for (const auto& [name, t] : rows)
        out << QStringLiteral("census   %1 %2 paints, %3 kpx, %4 ms per pass\n")
                   .arg(QString::fromLatin1(name), -22)
                   .arg(t.paints / passes, 6, 'f', 1)
                   .arg(t.pixels / passes / 1000.0, 8, 'f', 1)
                   .arg(t.ns / 1e6 / passes, 6, 'f', 2);
    reset();
}

PaintCensus* PaintCensus::installFromEnvironment(QObject* parent) {
    if (!qEnvironmentVariableIsSet("VORLA_PAINT_CENSUS")) return nullptr;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VORLA_PAINT_CENSUS", &ok);
    auto* census = new PaintCensus(parent);
    census->m_timer.start((ok && seconds > 0 ? seconds : 10) * 1000);
    census->start();
    return census;
}
