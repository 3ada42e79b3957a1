#pragma once
// The "Top processes" card. Each process is a ProcRow: rank, name, value and a
// thin bar whose length is its value against the largest in the card. The
// table shows the processes in the order given; it never sorts or filters.
// Process names are shown exactly as the machine gives them, in any language.

#include "metrics/Types.h"
#include "ui/GlassCard.h"
#include "ui/Looks.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QRegion>
#include <QString>
#include <QVector>
#include <QWidget>

class ChromeText;
class Motion;

class ProcRow : public QWidget {
    Q_OBJECT
public:
    struct Values {
        int rank = 1;
        QString name;         // shown as it is
        QString value;        // shown in the interface language
        double fraction = 0;  // of the row's width, held to 0…1
        QList<QColor> colors;
        qint32 id = 0;  // which process the row is, so its bar animates in place
    };

    explicit ProcRow(QWidget* parent = nullptr);
    explicit ProcRow(const Values& values, QWidget* parent = nullptr);
    void setValues(const Values& values);
    const Values& values() const { return m_values; }

    // The bar's length on a stack of width w: at least 3, at most w.
    static double barWidth(double fraction, double w);
    static double rowHeight();
    static constexpr double rankColumn = 16;
    static constexpr double spacing = 10;
    static constexpr double barHeight = 3;
    // `texts` false draws the bar alone.
    static void paint(QPainter& p, const QRectF& rect, const Values& values, double drawnFraction, Look look,
                      bool texts = true);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Values m_values;
    double m_drawn = 0;
    double m_from = 0;  // where the running animation started
    Motion* m_motion = nullptr;
};

// The rows of a table, painted as one widget, 9 points apart. Each row's bar
// moves from where that same process's bar was, found by its id.
class ProcRowList : public QWidget {
    Q_OBJECT
public:
    explicit ProcRowList(QWidget* parent = nullptr);
    void setRows(const QList<ProcRow::Values>& rows);
    const QList<ProcRow::Values>& rows() const { return m_rows; }

    static constexpr double rowSpacing = 9;
    // Where each process's bar is drawn now (moves during an animation).
    double drawnFraction(qint32 id) const { return m_drawn.value(id); }
    // What a frame of the animation repaints: the rows' bar strips.
    QRegion barsRegion() const;
    // The bars' animation (tests drive its clock).
    Motion* motion() const { return m_motion; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<ProcRow::Values> m_rows;
    QHash<qint32, double> m_from;  // fractions on screen when the rows last changed
    QHash<qint32, double> m_drawn;
    Motion* m_motion = nullptr;
};

// The card's value column shows one figure of each process: its CPU load or
// its memory, from the process list (ProcInfo), or its share of the graphics
// processor or its read and write rates, from the per-process I/O samplers
// (IOProc).
class ProcessTable : public GlassCard {
    Q_OBJECT
public:
    enum class Column {
        cpu,     // ProcInfo: "%.1f%%"
        memory,  // ProcInfo: fmtBytes of MB × 1048576
        share,   // IOProc: a as a share, "12.3%"
        rates,   // IOProc: "↓ read  ↑ write", a and b as rates; the bar measures a + b
    };
    // Whether the column shows IOProc records (share, rates). Such a table
    // keeps the first maxIORows processes and, while it has none and has not
    // been told its figures were measured (setMeasured), says "Collecting…";
    // a process-list table shows every process it is given and is an empty
    // card without them.
    static bool showsIO(Column column) { return column == Column::share || column == Column::rates; }
    static constexpr int maxIORows = 8;

    explicit ProcessTable(Column column, const QList<QColor>& colors = {}, QWidget* parent = nullptr);
    ProcessTable(const QVector<ProcInfo>& procs, Column column, const QList<QColor>& colors, QWidget* parent = nullptr);
    ProcessTable(const QVector<IOProc>& procs, Column column, const QList<QColor>& colors, QWidget* parent = nullptr);

    Column column() const { return m_column; }
    // The first for a cpu or memory column, the second for share or rates.
    void setProcs(const QVector<ProcInfo>& procs);
    void setProcs(const QVector<IOProc>& procs);
    void setColors(const QList<QColor>& colors);
    // The figures were measured: an empty list is then an empty card under
    // its title (nothing uses the resource), or says `empty` when given, not
    // "Collecting…".
    void setMeasured(bool measured, const QString& empty = QString());
    // What the card says now in place of rows ("Collecting…", the empty text); empty when nothing.
    QString placeholder() const;
    const QList<ProcRow::Values>& rowValues() const { return m_list->rows(); }
    bool collecting() const;

    // One row per process, in order, bar = value / the largest value, which
    // counts as at least 1 (a process-list column: 1 % or 1 MB) or 0.0001 (an
    // I/O column, over its first maxIORows processes only). A ProcInfo list
    // shows memory in a memory column and CPU in any other; an IOProc list
    // shows a share in a share column and rates in any other.
    static QList<ProcRow::Values> rows(const QVector<ProcInfo>& procs, Column column, const QList<QColor>& colors);
    static QList<ProcRow::Values> rows(const QVector<IOProc>& procs, Column column, const QList<QColor>& colors);

private:
    void showRows(const QList<ProcRow::Values>& rows);

    Column m_column;
    QList<QColor> m_colors;
    ChromeText* m_collecting = nullptr;  // I/O columns only
    bool m_measured = false;
    QString m_empty;  // English; shown in the interface language
    ProcRowList* m_list = nullptr;
};
