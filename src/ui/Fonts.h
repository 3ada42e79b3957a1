#pragma once
// The interface's text font: Inter when the system has it (Debian's
// fonts-inter), otherwise the system's own sans-serif.

#include <QFont>
#include <QString>

// The family every interface text uses.
QString uiFontFamily();
// True when that family is Inter.
bool uiFontIsInter();
// The interface font at a point size and weight (QFont::Weight values, 100 to 900).
QFont uiFont(qreal pointSize, int weight = QFont::Normal);
// Makes the interface font the application's default, at the platform's default size.
void applyUiFont();
