#pragma once
// Text rows for the cards: KV is a key and value with an optional symbol in
// front; Legend is a colour dot with a label and a value, used beside donut
// charts and segmented bars. Keys, labels and values appear in the interface
// language when the translation table knows them.

#include "ui/Looks.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class KV : public QWidget {
    Q_OBJECT
public:
    explicit KV(QWidget* parent = nullptr);
    KV(const QString& k, const QString& v, std::optional<QString> icon = std::nullopt, QWidget* parent = nullptr);

    void setKey(const QString& k);
    void setValue(const QString& v);
    void setIcon(std::optional<QString> icon);
    QString key() const { return m_k; }
    QString value() const { return m_v; }

    // The symbol sits in a 16-point column so keys of neighbouring rows line up.
    static constexpr double iconColumn = 16;
    static constexpr double spacing = 8;
    static void paint(QPainter& p, const QRectF& rect, const QString& k, const QString& v,
                      const std::optional<QString>& icon);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_k, m_v;
    std::optional<QString> m_icon;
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
    QColor m_color;
    QString m_label, m_value;
};
