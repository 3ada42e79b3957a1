// A small Qt window with a line edit and a button for the accessibility
// tests, the Qt counterpart of typing_window.py. Each line on standard input
// names the widget to focus ("entry" or "button"); "ok" answers once the
// window is active with that widget focused. "ready" is printed when the
// window is shown. With --focus-entry the line edit holds the focus from the
// first show. Run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on X11.

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("typing"));
    auto* layout = new QHBoxLayout(&window);
    auto* entry = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("OK"), &window);
    layout->addWidget(entry);
    layout->addWidget(button);
    const bool focusEntry = app.arguments().contains(QStringLiteral("--focus-entry"));
    if (focusEntry) entry->setFocus(Qt::OtherFocusReason);
    window.show();

    auto answerWhenFocused = [&](QWidget* target) {
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&, target, poll] {
            if (window.windowHandle() && window.windowHandle()->isExposed() && !window.isActiveWindow())
                window.activateWindow();
            if (QApplication::focusWidget() != target || !window.isActiveWindow()) return;
            poll->deleteLater();
            std::printf("ok\n");
            std::fflush(stdout);
        });
        poll->start(20);
    };
    // Without a window manager the window activates itself once it can.
    if (focusEntry) answerWhenFocused(entry);
    QSocketNotifier lines(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&lines, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        buffer[n] = 0;
        QWidget* target = QByteArray(buffer).trimmed() == "entry" ? static_cast<QWidget*>(entry) : button;
        target->setFocus(Qt::OtherFocusReason);
        answerWhenFocused(target);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
