#include "pages/BatteryPage.h"
#include "pages/BluetoothPage.h"
#include "pages/CpuPage.h"
#include "pages/DashboardPage.h"
#include "pages/DiskPage.h"
#include "pages/GpuPage.h"
#include "pages/NetworkPage.h"
#include "pages/MonitoringPages.h"
#include "pages/RamPage.h"
#include "pages/SensorsPage.h"

PageView* createMonitoringPage(Page page, Store& store, QWidget* parent) {
    switch (page) {
    case Page::dashboard: return new DashboardPage(store, parent);
    case Page::cpu: return new CpuPage(store, parent);
    case Page::gpu: return new GpuPage(store, parent);
    case Page::ram: return new RamPage(store, parent);
    case Page::disk: return new DiskPage(store, parent);
    case Page::sensors: return new SensorsPage(store, parent);
    case Page::network: return new NetworkPage(store, parent);
    case Page::battery: return new BatteryPage(store, parent);
    case Page::bluetooth: return new BluetoothPage(store, parent);
    default: return nullptr;
    }
}
