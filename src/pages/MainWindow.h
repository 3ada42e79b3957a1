#pragma once
// The main window: sidebar of pages and the visible page's content.

#include <QWidget>

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};
