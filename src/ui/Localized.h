#pragma once
// Localising view factories. Views never call the translation themselves:
// every visible English text is made into a widget through these, which read
// the interface language when the widget is made and show the Malay text while
// it is "ms". A widget does not follow a later language change by itself; its
// parent rebuilds it (the main window rebuilds its content when Lang changes).
//
// Texts are shown verbatim: labels are plain text (no rich-text markup),
// buttons and switches escape "&" so it never becomes a keyboard mnemonic, and
// tooltips that look like markup are escaped.

#include "ui/ViewPaint.h"

#include <QColor>
#include <QString>
#include <QVariant>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The text in the interface language: Lang::translate of it while the language is "ms".
QString L(const QString& english);
// The same for a text that tells a state ("Off" is "Mati" there, not the action's "Matikan").
QString LState(const QString& english);
// "&" doubled, for texts of buttons, switches and menu entries.
QString escapeMnemonic(const QString& text);

// A text view: a plain-text label of the translated text.
QLabel* lText(const QString& text, QWidget* parent = nullptr);
// The same, under the name the label-making callers use.
QLabel* lLabel(const QString& text, QWidget* parent = nullptr);

// A title with a named symbol before it (see Symbols.h).
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    // text and symbol are shown as given: the factory below translates.
    SymbolLabel(const QString& text, const QString& symbol, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    QString symbol() const { return m_symbol; }
    void setText(const QString& text);
    void setSymbol(const QString& symbol);
    // Colours of text and symbol; invalid means the palette's window text.
    void setColor(const QColor& color);
    void setSymbolColor(const QColor& color);
    void setSpacing(int spacing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int symbolSide() const;
    QString m_text;
    QString m_symbol;
    QColor m_color;
    QColor m_symbolColor;
    int m_spacing = 6;
    ViewPaint::FitMemo m_fit;
};

// A label: the translated title with a symbol.
SymbolLabel* lLabel(const QString& title, const QString& symbol, QWidget* parent = nullptr);

// What a button does, kept for whoever styles or places it (a destructive
// button is tinted red, a cancel button closes a dialog).
enum class ButtonRole { none, destructive, cancel };

// A button titled with the translated title.
QPushButton* lButton(const QString& title, QWidget* parent = nullptr);
// The same with a symbol icon in the button's text colour.
QPushButton* lButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);
// Records the role as the dynamic property "role" ("destructive", "cancel").
void setButtonRole(QAbstractButton* button, ButtonRole role);

// A switch labelled with the translated title.
QCheckBox* lSwitch(const QString& title, QWidget* parent = nullptr);

// A picker. The title names it for accessibility and is kept in the property
// "title" (translated) for callers that show it beside the picker.
QComboBox* lPicker(const QString& title, QWidget* parent = nullptr);
// One row of a picker: the translated text, tagged with its value.
void lAddItem(QComboBox* picker, const QString& text, const QVariant& value);
// Makes the row tagged with value current; false (and no change) when no row has it.
bool selectValue(QComboBox* picker, const QVariant& value);

// Hover help: the translated text, shown verbatim as the widget's tooltip.
void help(QWidget* widget, const QString& text);
