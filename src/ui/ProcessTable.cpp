#include "ui/ProcessTable.h"

#include "metrics/Format.h"
#include "ui/CardChrome.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {
const QString kTitle = QStringLiteral("Top processes");
const QString kIcon = QStringLiteral("list.number");

QFont nameFont() { return ViewPaint::font(ViewPaint::TextStyle::callout); }
QFont valueFont() { return ViewPaint::monoDigits(nameFont()); }
QFont rankFont() { return ViewPaint::monoDigits(ViewPaint::font(ViewPaint::TextStyle::caption2, QFont::DemiBold)); }

QColor tintOf(const QList<QColor>& colors) { return ViewPaint::first(colors); }

QString percentOneDecimal(double pct) { return QString::asprintf("%.1f%%", ViewPaint::finite(pct)); }

QVariantAnimation* rowSpring(QObject* owner) {
    // A spring of response 0.5 s and damping 1 settles without overshoot.
    auto* a = new QVariantAnimation(owner);
    a->setDuration(500);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    return a;
}
} // namespace

// ---- ProcRow ---------------------------------------------------------------

ProcRow::ProcRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_anim = new QVariantAnimation(this);
    m_anim->setDuration(500);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_drawn = v.toDouble();
        update();
    });
}

ProcRow::ProcRow(const Values& values, QWidget* parent) : ProcRow(parent) {
    m_values = values;
    m_drawn = ViewPaint::clamp01(values.fraction);
}

void ProcRow::setValues(const Values& values) {
    const double to = ViewPaint::clamp01(values.fraction);
    const bool moved = to != ViewPaint::clamp01(m_values.fraction);
    m_values = values;
    m_anim->stop();
    if (moved && isVisible()) {
        m_anim->setStartValue(m_drawn);
        m_anim->setEndValue(to);
        m_anim->start();
    } else {
        m_drawn = to;
    }
    update();
}

double ProcRow::barWidth(double fraction, double w) { return std::min(w, std::max(3.0, w * ViewPaint::clamp01(fraction))); }

double ProcRow::rowHeight() {
    const QFontMetricsF fm(nameFont());
    return std::ceil(fm.height()) + 3 + barHeight;
}

QSize ProcRow::sizeHint() const { return {240, int(rowHeight())}; }
QSize ProcRow::minimumSizeHint() const { return {80, int(rowHeight())}; }

void ProcRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), m_values, m_drawn, LookStore::shared().look());
}

void ProcRow::paint(QPainter& p, const QRectF& rect, const Values& values, double drawnFraction, Look look) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont nf = nameFont(), vf = valueFont();
    const QFontMetricsF nm(nf, p.device()), vm(vf, p.device());
    const double textH = std::ceil(nm.height());
    const double contentH = textH + 3 + barHeight;
    const double top = rect.top() + (rect.height() - contentH) / 2;

    p.setFont(rankFont());
    p.setPen(Theme::muted());
    p.drawText(QRectF(rect.left(), rect.top(), rankColumn, rect.height()), Qt::AlignCenter,
               QString::number(values.rank));

    const double x = rect.left() + rankColumn + spacing;
    const double w = std::max(0.0, rect.right() - x);
    const QString value = ViewPaint::tr(values.value);
    const double vw = std::min(vm.horizontalAdvance(value), w);
    p.setFont(vf);
    p.setPen(ViewPaint::secondary());
    p.drawText(QRectF(x + w - vw, top, vw, textH), Qt::AlignRight | Qt::AlignVCenter, value);
    const double nw = std::max(0.0, w - vw - 8);
    p.setFont(nf);
    p.setPen(ViewPaint::primary());
    // A process's name is the machine's, never a word to translate.
    p.drawText(QRectF(x, top, nw, textH), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(values.name, Qt::ElideRight, nw));

    const QRectF bar(x, top + textH + 3, barWidth(drawnFraction, w), barHeight);
    QPainterPath capsule;
    capsule.addRoundedRect(bar, barHeight / 2, barHeight / 2);
    if (look == Look::gradient && values.colors.size() > 1) {
        QLinearGradient g(bar.topLeft(), bar.topRight());
        const qsizetype n = values.colors.size();
        for (qsizetype i = 0; i < n; ++i) g.setColorAt(double(i) / (n - 1), values.colors[i]);
        p.fillPath(capsule, g);
    } else {
        p.fillPath(capsule, ViewPaint::first(values.colors));
    }
    p.restore();
}

// ---- ProcRowList -----------------------------------------------------------

ProcRowList::ProcRowList(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_anim = rowSpring(this);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double k = v.toDouble();
        for (const ProcRow::Values& r : m_rows) {
            const double to = ViewPaint::clamp01(r.fraction);
            const double from = m_from.value(r.id, to);
            m_drawn.insert(r.id, from + (to - from) * k);
        }
        update();
    });
}

void ProcRowList::setRows(const QList<ProcRow::Values>& rows) {
    const bool resized = rows.size() != m_rows.size();
    QHash<qint32, double> from, drawn;
    bool moved = false;
    for (const ProcRow::Values& r : rows) {
        const double to = ViewPaint::clamp01(r.fraction);
        // A process new to the card shows its bar at once; one already shown moves.
        const double now = m_drawn.value(r.id, to);
        from.insert(r.id, now);
        drawn.insert(r.id, now);
        moved = moved || now != to;
    }
    m_rows = rows;
    m_from = from;
    m_drawn = drawn;
    m_anim->stop();
    if (moved && isVisible()) {
        m_anim->start();
    } else {
        for (const ProcRow::Values& r : m_rows) m_drawn.insert(r.id, ViewPaint::clamp01(r.fraction));
    }
    if (resized) {
        setFixedHeight(sizeHint().height());
        updateGeometry();
    }
    update();
}

QSize ProcRowList::sizeHint() const {
    const qsizetype n = m_rows.size();
    const double h = n == 0 ? 0 : n * ProcRow::rowHeight() + (n - 1) * rowSpacing;
    return {240, int(std::ceil(h))};
}

QSize ProcRowList::minimumSizeHint() const { return {80, sizeHint().height()}; }

void ProcRowList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Look look = LookStore::shared().look();
    const double rh = ProcRow::rowHeight();
    double y = 0;
    for (const ProcRow::Values& r : m_rows) {
        ProcRow::paint(p, QRectF(0, y, width(), rh), r, m_drawn.value(r.id, ViewPaint::clamp01(r.fraction)), look);
        y += rh + rowSpacing;
    }
}

// ---- ProcessTable ----------------------------------------------------------

namespace {
// What a row shows of one process: the figure its bar measures and its text.
struct Measure {
    double x = 0;
    QString text;
};

// The first `limit` processes as rows, each bar against the largest figure
// among them or `floor`, whichever is larger.
template <typename P, typename F>
QList<ProcRow::Values> rankedRows(const QVector<P>& procs, qsizetype limit, double floor, const QList<QColor>& colors,
                                  F measure) {
    const qsizetype n = std::min(procs.size(), limit);
    QVector<Measure> m;
    m.reserve(n);
    double top = floor;
    for (qsizetype i = 0; i < n; ++i) {
        m.append(measure(procs[i]));
        top = std::max(top, m.last().x);
    }
    QList<ProcRow::Values> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.append(ProcRow::Values{int(i + 1), procs[i].name, m[i].text, m[i].x / top, colors, procs[i].id});
    return out;
}
} // namespace

ProcessTable::ProcessTable(Column column, const QList<QColor>& colors, QWidget* parent)
    : GlassCard(kTitle, kIcon, tintOf(colors), nullptr, parent), m_column(column), m_colors(colors) {
    if (showsIO(column)) {
        m_collecting = new ChromeText(Chrome::text(QStringLiteral("Collecting…")),
                                      ViewPaint::font(ViewPaint::TextStyle::callout),
                                      [] { return ViewPaint::secondary(); }, this);
        setContent(m_collecting);
    }
    m_list = new ProcRowList(this);
    setContent(m_list);
    showRows({});
}

ProcessTable::ProcessTable(const QVector<ProcInfo>& procs, Column column, const QList<QColor>& colors, QWidget* parent)
    : ProcessTable(column, colors, parent) {
    setProcs(procs);
}

ProcessTable::ProcessTable(const QVector<IOProc>& procs, Column column, const QList<QColor>& colors, QWidget* parent)
    : ProcessTable(column, colors, parent) {
    setProcs(procs);
}

void ProcessTable::setProcs(const QVector<ProcInfo>& procs) {
    Q_ASSERT(!showsIO(m_column));
    showRows(rows(procs, m_column, m_colors));
}

void ProcessTable::setProcs(const QVector<IOProc>& procs) {
    Q_ASSERT(showsIO(m_column));
    showRows(rows(procs, m_column, m_colors));
}

void ProcessTable::setColors(const QList<QColor>& colors) {
    m_colors = colors;
    setTint(tintOf(colors));
    QList<ProcRow::Values> recoloured = m_list->rows();
    for (ProcRow::Values& r : recoloured) r.colors = colors;
    showRows(recoloured);
}

bool ProcessTable::collecting() const { return m_collecting && m_list->rows().isEmpty(); }

void ProcessTable::showRows(const QList<ProcRow::Values>& rows) {
    if (m_collecting) {
        m_collecting->setVisible(rows.isEmpty());
        m_list->setVisible(!rows.isEmpty());
    }
    m_list->setRows(rows);
}

QList<ProcRow::Values> ProcessTable::rows(const QVector<ProcInfo>& procs, Column column, const QList<QColor>& colors) {
    const bool mem = column == Column::memory;
    return rankedRows(procs, procs.size(), 1, colors, [mem](const ProcInfo& p) {
        return mem ? Measure{ViewPaint::finite(p.memMB), fmtBytes(ViewPaint::finite(p.memMB) * 1048576.0)}
                   : Measure{ViewPaint::finite(p.cpu), percentOneDecimal(p.cpu)};
    });
}

QList<ProcRow::Values> ProcessTable::rows(const QVector<IOProc>& procs, Column column, const QList<QColor>& colors) {
    const bool share = column == Column::share;
    return rankedRows(procs, maxIORows, 0.0001, colors, [share](const IOProc& p) {
        const double a = ViewPaint::finite(p.a), b = ViewPaint::finite(p.b);
        return share ? Measure{a, percentOneDecimal(100.0 * a)}
                     : Measure{a + b, QStringLiteral("\u2193") + fmtRate(a) + QStringLiteral("  \u2191") + fmtRate(b)};
    });
}
