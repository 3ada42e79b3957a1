#pragma once
// Whether the keyboard focus is in a text field, read from the desktop's
// accessibility bus (AT-SPI2, which GTK, Qt and most toolkits speak, on X11
// and Wayland alike). The bus's address comes from `org.a11y.Bus.GetAddress`
// on the session bus; Vorla then asks the registry for focus and window
// events, and each focus change looks up the role, state and interfaces of
// the accessible that took the focus. What has the focus when following
// starts is asked for at once (the field may have been focused long before):
// the focused accessible in the active window of any application.
//
// Typing ends with a focus change to anything that takes no text, and also
// when the application that holds the focus leaves the bus (a program that
// quits sends no deactivation), when its window is deactivated or destroyed,
// or when a window of another application is activated. A toolkit may tell
// of the focus before it answers for the focused object (Qt with a window
// that just opened): the object is asked for again at its application's next
// window activation and after a short, growing wait, until it answers or the
// focus moves on.
//
// Main thread: start(), stop() and every D-Bus call (all asynchronous; the
// connection to the accessibility bus is made on the background pool).
// typing() may be read from any thread. Without an accessibility bus, or
// before the focus held at the start has been found, typing() is false.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoroFwd>
#include <QTimer>
#include <atomic>

class QDBusMessage;
class QDBusServiceWatcher;

class AccessibleFocus : public QObject {
    Q_OBJECT
public:
    // Role numbers of the AT-SPI2 protocol that take typed text.
    enum Role : uint {
        comboBox = 11,
        passwordText = 40,
        terminal = 60,
        text = 61,
        entry = 79,
        documentText = 94,
    };
    // Bits of the state set's first word.
    static constexpr uint activeState = 1;
    static constexpr uint editableState = 7;
    static constexpr uint focusedState = 12;
    static constexpr uint showingState = 25;
    static constexpr uint managesDescendantsState = 31;

    static AccessibleFocus& shared();
    // `session`: the bus that holds org.a11y.Bus (the session bus by default).
    explicit AccessibleFocus(QDBusConnection session = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~AccessibleFocus() override;

    // Follows the focus from now on; again after stop(). Main thread.
    void start();
    // Stops following (the applications stop sending focus events once no
    // one listens); typing() becomes false. Main thread.
    void stop();
    bool running() const { return m_running; }

    // Any thread.
    bool typing() const { return m_typing.load(); }

    // The answer for an accessible: a text role, or an editable state with
    // the editable-text interface (a caret to type at).
    static bool takesText(uint role, const QList<uint>& states, const QStringList& interfaces);

signals:
    // A change of typing(), on the main thread.
    void typingChanged(bool typing);
    // A focus change was looked up, or the focus held at the start was
    // found (or found to be nowhere); tests wait for it.
    void focusSeen();
    // After start(): whether an accessibility bus answered and the focus is followed.
    void followed(bool ok);

private slots:
    void onStateChanged(const QDBusMessage& message);
    void onActivate(const QDBusMessage& message);
    void onDeactivate(const QDBusMessage& message);
    void onDestroy(const QDBusMessage& message);

private:
    // The object that took the focus had no answer yet; asked again until it has.
    struct Retry {
        QString sender;
        QString path;
        int serial = 0;
        int tries = 0;
        bool asking = false;  // a question is on its way; the next waits for its answer
    };
    static constexpr int kMostRetries = 40;
    QCoro::Task<void> connectBus(int generation);
    QCoro::Task<void> lookUp(QString sender, QString path, int serial);
    // Looks for the accessible that holds the focus now (it was focused
    // before anyone listened), then looks it up as a focus change.
    QCoro::Task<void> findFocus(int generation, int serial);
    void registerEvents(bool on);
    void setTyping(bool typing);
    // The focus is nowhere we know of any more: typing ends.
    void focusGone();
    void setFocusApp(const QString& app);
    void retryLookUp();

    QDBusConnection m_session;
    QString m_busName;  // our connection to the accessibility bus; empty while none
    bool m_running = false;
    int m_generation = 0;   // a lookup or connection of an older start() is dropped
    QString m_focusApp;     // the application that holds the focus we last saw
    int m_focusSerial = 0;  // a lookup of an older focus change is dropped
    // The window activated last (when its application told) and its application.
    QString m_activeApp;
    QString m_activeWindow;
    QDBusServiceWatcher* m_appWatch = nullptr;  // tells when the focus application leaves the bus
    Retry m_retry;
    QTimer m_retryTimer;
    std::atomic<bool> m_typing = false;
};
