#pragma once
// A titled picker: a choice among tagged options. Its title is shown in the
// interface language (translated when the language is "ms", then shown as
// plain text); option texts are translated too, unless added verbatim (names
// such as "Bahasa Melayu" read the same in every language).
//
// Two styles: a menu (a combo box, title at the leading edge, the box at the
// trailing edge) and segments (one button per option, side by side). Either
// may hide its title; it then only names the picker for assistive technology.
//
// `chosen` reports the user's choice, also when the current option is chosen
// again; setting the value from code reports nothing. Main thread only.

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

class ChromeText;
class QComboBox;
class SegmentedControl;

class Picker : public QWidget {
    Q_OBJECT
public:
    enum class Style { menu, segmented };

    explicit Picker(const QString& title, Style style = Style::menu, QWidget* parent = nullptr);

    QString title() const { return m_title; }  // as shown
    Style style() const { return m_style; }
    void setLabelHidden(bool hidden);
    bool labelHidden() const { return m_labelHidden; }

    void addOption(const QString& text, const QVariant& tag);          // translated
    void addVerbatimOption(const QString& text, const QVariant& tag);  // as written

    int count() const { return int(m_tags.size()); }
    QString optionText(int index) const;  // as shown
    QVariant optionTag(int index) const;
    int currentIndex() const { return m_current; }
    // The selected option's tag; invalid when none is selected.
    QVariant value() const;
    // Selects the option tagged `tag`. When none has it, nothing is selected
    // and the answer is false. Emits nothing.
    bool setValue(const QVariant& tag);

    // What a click on option `index` does (also for tests).
    void choose(int index);

    QComboBox* comboBox() const { return m_combo; }  // menu style only

signals:
    void chosen(const QVariant& tag);

private:
    void addShown(const QString& shown, const QVariant& tag);
    void select(int index);

    QString m_title;
    Style m_style;
    bool m_labelHidden = false;
    QList<QString> m_texts;
    QList<QVariant> m_tags;
    int m_current = -1;
    ChromeText* m_label = nullptr;
    QComboBox* m_combo = nullptr;
    SegmentedControl* m_segments = nullptr;
};

// The segmented style's control: equal segments on a rounded track, the
// selected one raised. Colours are resolved at every paint.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    void addSegment(const QString& shown);
    int count() const { return int(m_texts.size()); }
    QString segmentText(int index) const { return m_texts.value(index); }
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);  // -1: none

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int height = 24;

signals:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    int segmentAt(const QPoint& pos) const;
    QRectF segmentRect(int index) const;

    QList<QString> m_texts;
    int m_current = -1;
    int m_hover = -1;
};
