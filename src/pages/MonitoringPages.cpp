#include "pages/PageView.h"

// The monitoring pages are not built yet: every page shows its header alone.
PageView* createMonitoringPage(Page, Store&, QWidget*) { return nullptr; }
