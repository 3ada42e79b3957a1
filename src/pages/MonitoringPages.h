#pragma once
// The views of the monitoring pages, built by the main window.

#include "ui/PageView.h"

// The views of the monitoring pages: Dashboard, CPU, GPU, RAM, Disk, Sensors,
// Network, Battery and Bluetooth. Nullptr for any other page.
PageView* createMonitoringPage(Page page, Store& store, QWidget* parent = nullptr);
