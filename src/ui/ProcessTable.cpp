#include "ui/ProcessTable.h"

#include "metrics/Format.h"
#include "ui/CardChrome.h"
#include "ui/Motion.h"
#include "ui/Theme.h"
#include "ui/ViewPaint.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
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

// A spring of response 0.5 s and damping 1 settles without overshoot, like an ease-out of that length.
constexpr int springMs = 500;

bool sameRow(const ProcRow::Values& a, const ProcRow::Values& b) {
    return a.rank == b.rank && a.name == b.name && a.value == b.value && a.fraction == b.fraction &&
           a.colors == b.colors && a.id == b.id;
}

// The strip a row's bar lies in, with a pixel above and below for its smoothed edges.
QRect barStrip(double rowTop, double width) {
    const double top = rowTop + std::ceil(QFontMetricsF(nameFont()).height()) + 3;
    return QRect(0, int(std::floor(top)) - 1, int(std::ceil(width)), int(std::ceil(ProcRow::barHeight)) + 3);
}
}  // namespace

// ---- ProcRow ---------------------------------------------------------------

ProcRow::ProcRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_motion = new Motion(springMs, this);
    connect(m_motion, &Motion::frame, this, [this] {
        m_drawn = m_from + (ViewPaint::clamp01(m_values.fraction) - m_from) * m_motion->progress();
        update(barStrip(0, width()));
    });
}

ProcRow::ProcRow(const Values& values, QWidget* parent) : ProcRow(parent) {
    m_values = values;
    m_drawn = ViewPaint::clamp01(values.fraction);
}

void ProcRow::setValues(const Values& values) {
    if (sameRow(values, m_values)) return;
    const double to = ViewPaint::clamp01(values.fraction);
    const bool moved = to != ViewPaint::clamp01(m_values.fraction);
    m_values = values;
    m_motion->stop();
    update();
    if (moved && isVisible()) {
        m_from = m_drawn;
        const double w = std::max(0.0, width() - rankColumn - spacing);
        m_motion->start((barWidth(to, w) - barWidth(m_from, w)) * devicePixelRatioF());
    } else {
        m_drawn = to;
    }
}

double ProcRow::barWidth(double fraction, double w) {
    return std::min(w, std::max(3.0, w * ViewPaint::clamp01(fraction)));
}

double ProcRow::rowHeight() {
    const QFontMetricsF fm(nameFont());
    return std::ceil(fm.height()) + 3 + barHeight;
}

QSize ProcRow::sizeHint() const { return {240, int(rowHeight())}; }
QSize ProcRow::minimumSizeHint() const { return {80, int(rowHeight())}; }

void ProcRow::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // An animation frame repaints the bar's strip alone.
    const bool texts = !e->region().subtracted(barStrip(0, width())).isEmpty();
    paint(p, QRectF(rect()), m_values, m_drawn, LookStore::shared().look(), texts);
}

void ProcRow::paint(QPainter& p, const QRectF& rect, const Values& values, double drawnFraction, Look look,
                    bool texts) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont nf = nameFont(), vf = valueFont();
    const QFontMetricsF nm(nf, p.device()), vm(vf, p.device());
    const double textH = std::ceil(nm.height());
    const double contentH = textH + 3 + barHeight;
    const double top = rect.top() + (rect.height() - contentH) / 2;
    const double x = rect.left() + rankColumn + spacing;
    const double w = std::max(0.0, rect.right() - x);

    if (texts) {
        p.setFont(rankFont());
        p.setPen(Theme::muted());
        p.drawText(QRectF(rect.left(), rect.top(), rankColumn, rect.height()), Qt::AlignCenter,
                   QString::number(values.rank));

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
    }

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
    m_motion = new Motion(springMs, this);
    connect(m_motion, &Motion::frame, this, [this] {
        const double k = m_motion->progress();
        for (const ProcRow::Values& r : m_rows) {
            const double to = ViewPaint::clamp01(r.fraction);
            const double from = m_from.value(r.id, to);
            m_drawn.insert(r.id, from + (to - from) * k);
        }
        update(barsRegion());
    });
}

QRegion ProcRowList::barsRegion() const {
    QRegion region;
    const double rh = ProcRow::rowHeight();
    for (qsizetype i = 0; i < m_rows.size(); ++i) region += barStrip(i * (rh + rowSpacing), width());
    return region;
}

void ProcRowList::setRows(const QList<ProcRow::Values>& rows) {
    if (rows.size() == m_rows.size() && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                                                   [](const auto& a, const auto& b) { return sameRow(a, b); }))
        return;
    const bool resized = rows.size() != m_rows.size();
    const double w = std::max(0.0, width() - ProcRow::rankColumn - ProcRow::spacing);
    QHash<qint32, double> from, drawn;
    double travel = 0;
    for (const ProcRow::Values& r : rows) {
        const double to = ViewPaint::clamp01(r.fraction);
        // A process new to the card shows its bar at once; one already shown moves.
        const double now = m_drawn.value(r.id, to);
        from.insert(r.id, now);
        drawn.insert(r.id, now);
        travel = std::max(travel, std::fabs(ProcRow::barWidth(to, w) - ProcRow::barWidth(now, w)));
    }
    m_rows = rows;
    m_from = from;
    m_drawn = drawn;
    m_motion->stop();
    // The texts change with the rows; the bars follow frame by frame.
    update();
    if (!isVisible() || !m_motion->start(travel * devicePixelRatioF()))
        for (const ProcRow::Values& r : m_rows) m_drawn.insert(r.id, ViewPaint::clamp01(r.fraction));
    if (resized) {
        setFixedHeight(sizeHint().height());
        updateGeometry();
    }
}

QSize ProcRowList::sizeHint() const {
    const qsizetype n = m_rows.size();
    const double h = n == 0 ? 0 : n * ProcRow::rowHeight() + (n - 1) * rowSpacing;
    return {240, int(std::ceil(h))};
}

QSize ProcRowList::minimumSizeHint() const { return {80, sizeHint().height()}; }

void ProcRowList::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const Look look = LookStore::shared().look();
    const double rh = ProcRow::rowHeight();
    const QRegion& region = e->region();
    double y = 0;
    for (const ProcRow::Values& r : m_rows) {
        const QRectF row(0, y, width(), rh);
        // Rows outside the repaint, and the texts of rows whose bar alone moves, are left out.
        if (region.intersects(row.toAlignedRect())) {
            const bool texts = !(region & row.toAlignedRect()).subtracted(barStrip(y, width())).isEmpty();
            ProcRow::paint(p, row, r, m_drawn.value(r.id, ViewPaint::clamp01(r.fraction)), look, texts);
        }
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
}  // namespace

ProcessTable::ProcessTable(Column column, const QList<QColor>& colors, QWidget* parent)
    : GlassCard(kTitle, kIcon, tintOf(colors), nullptr, parent), m_column(column), m_colors(colors) {
    if (showsIO(column)) {
        m_collecting = new ChromeText(
            Chrome::text(QStringLiteral("Collecting…")), ViewPaint::font(ViewPaint::TextStyle::callout),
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

bool ProcessTable::collecting() const { return m_collecting && !m_measured && m_list->rows().isEmpty(); }

void ProcessTable::setMeasured(bool measured, const QString& empty) {
    if (measured == m_measured && empty == m_empty) return;
    m_measured = measured;
    m_empty = empty;
    showRows(m_list->rows());
}

QString ProcessTable::placeholder() const {
    return m_collecting && m_collecting->isVisibleTo(this) ? m_collecting->text() : QString();
}

void ProcessTable::showRows(const QList<ProcRow::Values>& rows) {
    if (m_collecting) {
        // Before the first measure "Collecting…"; after it, the empty text if there is one.
        const QString shown = Chrome::text(m_measured ? m_empty : QStringLiteral("Collecting…"));
        if (m_collecting->text() != shown) m_collecting->setText(shown);
        m_collecting->setVisible(rows.isEmpty() && !shown.isEmpty());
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
