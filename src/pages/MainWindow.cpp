#include "pages/MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Vorla"));
    setObjectName(QStringLiteral("main"));
    resize(1020, 720);
}
