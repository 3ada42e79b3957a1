#include "ui/Picker.h"

#include "ui/CardChrome.h"
#include "ui/FocusRing.h"
#include "ui/Localized.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

Picker::Picker(const QString& title, Style style, QWidget* parent)
    : QWidget(parent), m_title(L(title)), m_style(style) {
    setAccessibleName(m_title);
    setProperty("title", m_title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_label = new ChromeText(
        m_title, font(), [] { return Theme::text(); }, this);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    if (style == Style::menu) {
        row->addStretch(1);
        m_combo = new QComboBox(this);
        m_combo->setAccessibleName(m_title);
        m_combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // activated, not currentIndexChanged: choosing the current row again must act too.
        connect(m_combo, &QComboBox::activated, this, [this](int index) { choose(index); });
        row->addWidget(m_combo, 0, Qt::AlignVCenter);
    } else {
        m_segments = new SegmentedControl(this);
        m_segments->setAccessibleName(m_title);
        connect(m_segments, &SegmentedControl::activated, this, [this](int index) { choose(index); });
        row->addWidget(m_segments, 1, Qt::AlignVCenter);
    }
}

void Picker::setLabelHidden(bool hidden) {
    m_labelHidden = hidden;
    m_label->setVisible(!hidden);
}

void Picker::addOption(const QString& text, const QVariant& tag) { addShown(L(text), tag); }

void Picker::addVerbatimOption(const QString& text, const QVariant& tag) { addShown(text, tag); }

void Picker::addShown(const QString& shown, const QVariant& tag) {
    m_texts.append(shown);
    m_tags.append(tag);
    if (m_combo) {
        m_combo->addItem(shown, tag);
        m_combo->setCurrentIndex(m_current);
    }
    if (m_segments) m_segments->addSegment(shown);
}

QString Picker::optionText(int index) const { return m_texts.value(index); }

QVariant Picker::optionTag(int index) const { return m_tags.value(index); }

QVariant Picker::value() const { return m_current >= 0 ? m_tags.value(m_current) : QVariant(); }

bool Picker::setValue(const QVariant& tag) {
    const int index = int(m_tags.indexOf(tag));
    select(index);
    return index >= 0;
}

void Picker::select(int index) {
    m_current = index >= 0 && index < count() ? index : -1;
    if (m_combo) {
        const QSignalBlocker block(m_combo);
        m_combo->setCurrentIndex(m_current);
    }
    if (m_segments) m_segments->setCurrentIndex(m_current);
}

void Picker::choose(int index) {
    if (index < 0 || index >= count()) return;
    select(index);
    emit chosen(m_tags[index]);
}

// ---- SegmentedControl ---------------------------------------------------------

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedControl::addSegment(const QString& shown) {
    m_texts.append(shown);
    updateGeometry();
    update();
}

void SegmentedControl::setCurrentIndex(int index) {
    const int next = index >= 0 && index < count() ? index : -1;
    if (next == m_current) return;
    m_current = next;
    update();
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetricsF fm(font());
    qreal widest = 0;
    for (const QString& t : m_texts) widest = std::max(widest, fm.horizontalAdvance(t));
    return QSize(int(std::ceil((widest + 24) * std::max<qsizetype>(1, m_texts.size()))) + 4, height);
}

QSize SegmentedControl::minimumSizeHint() const {
    const QFontMetricsF fm(font());
    qreal widest = 0;
    for (const QString& t : m_texts) widest = std::max(widest, fm.horizontalAdvance(t));
    return QSize(int(std::ceil((widest + 12) * std::max<qsizetype>(1, m_texts.size()))) + 4, height);
}

QRectF SegmentedControl::segmentRect(int index) const {
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const qreal w = track.width() / std::max<qsizetype>(1, m_texts.size());
    return QRectF(track.left() + index * w, track.top(), w, track.height());
}

int SegmentedControl::segmentAt(const QPoint& pos) const {
    for (int i = 0; i < count(); ++i)
        if (segmentRect(i).contains(pos)) return i;
    return -1;
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = Theme::isDark();
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::surface2());
    p.drawRoundedRect(outer, 7, 7);
    for (int i = 0; i < count(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == m_current) {
            p.setBrush(dark ? Theme::withOpacity(Theme::text(), 0.22) : Theme::surface());
            p.setPen(QPen(Theme::withOpacity(Theme::border(), 0.6), 0.5));
            p.drawRoundedRect(r, 5.5, 5.5);
            p.setPen(Qt::NoPen);
        } else if (i == m_hover) {
            p.setBrush(Theme::withOpacity(Theme::text(), 0.05));
            p.drawRoundedRect(r, 5.5, 5.5);
        }
        // A thin divider between two unselected neighbours.
        if (i > 0 && i != m_current && i - 1 != m_current) {
            p.setPen(QPen(Theme::withOpacity(Theme::muted(), 0.35), 1));
            p.drawLine(QPointF(r.left(), r.top() + 5), QPointF(r.left(), r.bottom() - 5));
            p.setPen(Qt::NoPen);
        }
    }
    QFont f = font();
    for (int i = 0; i < count(); ++i) {
        f.setWeight(i == m_current ? QFont::Medium : QFont::Normal);
        p.setFont(f);
        p.setPen(Theme::text());
        const QRectF r = segmentRect(i);
        const QString shown = QFontMetricsF(f).elidedText(m_texts[i], Qt::ElideRight, r.width() - 8);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
    if (hasFocus() && m_current >= 0) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Theme::withOpacity(Theme::accent(), 0.6), 1.5));
        p.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int i = segmentAt(e->position().toPoint());
    if (i < 0) return;
    setCurrentIndex(i);
    emit activated(i);
}

void SegmentedControl::mouseMoveEvent(QMouseEvent* e) {
    const int i = segmentAt(e->position().toPoint());
    if (i == m_hover) return;
    m_hover = i;
    update();
}

void SegmentedControl::leaveEvent(QEvent*) {
    m_hover = -1;
    update();
}

void SegmentedControl::keyPressEvent(QKeyEvent* e) {
    int next = m_current;
    if (e->key() == Qt::Key_Left)
        next = std::max(0, m_current - 1);
    else if (e->key() == Qt::Key_Right)
        next = std::min(count() - 1, m_current + 1);
    else if (FocusRing::activates(e)) {
        // The current segment is chosen again, as a click on it would.
        if (m_current >= 0 && !e->isAutoRepeat()) emit activated(m_current);
        return;
    } else
        return QWidget::keyPressEvent(e);
    if (next != m_current && next >= 0) {
        setCurrentIndex(next);
        emit activated(next);
    }
}
