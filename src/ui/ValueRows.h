#pragma once
// Text rows for the cards: KV is a key and value with an optional symbol in
// front; Legend is a colour dot with a label and a value, used beside donut
// charts and segmented bars. Keys, labels and values appear in the interface
// language when the translation table knows them, except the texts a KV is
// told to show verbatim: a process, sensor or device name, an address or a
// disk's name comes from the machine and must never be translated (a process
// called "Overview" is not "Ringkasan" in Malay).

#include "ui/Looks.h"
#include "ui/ViewPaint.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class KV : public QWidget {
    Q_OBJECT
public:
    // Which of the row's texts are shown exactly as given.
    enum class Verbatim { none = 0, key = 1, value = 2, both = 3 };
    static bool isVerbatim(Verbatim set, Verbatim part) { return (int(set) & int(part)) != 0; }

    explicit KV(QWidget* parent = nullptr);
    KV(const QString& k, const QString& v, std::optional<QString> icon = std::nullopt, QWidget* parent = nullptr);
    KV(const QString& k, const QString& v, Verbatim verbatim, std::optional<QString> icon = std::nullopt,
       QWidget* parent = nullptr);

    void setKey(const QString& k);
    void setValue(const QString& v);
    void setIcon(std::optional<QString> icon);
    void setVerbatim(Verbatim verbatim);
    QString key() const { return m_k; }
    QString value() const { return m_v; }
    std::optional<QString> icon() const { return m_icon; }
    Verbatim verbatim() const { return m_verbatim; }
    // The texts as they appear on screen: translated unless verbatim.
    QString shownKey() const;
    QString shownValue() const;

    // The symbol sits in a 16-point column so keys of neighbouring rows line up.
    static constexpr double iconColumn = 16;
    static constexpr double spacing = 8;
    static void paint(QPainter& p, const QRectF& rect, const QString& k, const QString& v,
                      const std::optional<QString>& icon, Verbatim verbatim = Verbatim::none);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refit();
    QString m_k, m_v;
    std::optional<QString> m_icon;
    Verbatim m_verbatim = Verbatim::none;
    ViewPaint::FitMemo m_fit;
};

class Legend : public QWidget {
    Q_OBJECT
public:
    explicit Legend(QWidget* parent = nullptr);
    Legend(const QColor& color, const QString& label, const QString& value, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setLabel(const QString& label);
    void setValue(const QString& value);

    static constexpr double dot = 8;
    static constexpr double spacing = 6;
    static void paint(QPainter& p, const QRectF& rect, const QColor& color, const QString& label, const QString& value,
                      Look look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refit();
    QColor m_color;
    QString m_label, m_value;
    ViewPaint::FitMemo m_fit;
};
