#include "platform/Taskbar.h"

#include "platform/Desktop.h"

void Taskbar::setSkipTaskbar(QWidget* window, bool skip) { Desktop::shared().setSkipTaskbar(window, skip); }
