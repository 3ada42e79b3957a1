#pragma once
// The viewing phone's pointer, scroll, key and text events, posted to the X
// server through XTest on a Display of our own. Used on the screen server's
// thread only.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <functional>

typedef struct _XDisplay Display;

class ScreenInput {
public:
    explicit ScreenInput(const QString& display = {});
    ~ScreenInput();
    ScreenInput(const ScreenInput&) = delete;
    ScreenInput& operator=(const ScreenInput&) = delete;

    // A locked screen cannot be controlled: events are dropped while this answers true.
    void setLocked(std::function<bool()> locked) { m_locked = std::move(locked); }

    void handle(const QJsonObject& event);
    // Releases every button and key that the events left held down.
    void releaseAll();

    // The line "VORLA_SCREEN_LOG" writes for an event: typed text appears
    // only as its length.
    static QString logLine(const QJsonObject& event);

    // The primary monitor on the root window; empty without a display.
    QRect bounds();
    // Our own Display, opened on first use; null when none can be opened.
    Display* display();

    static constexpr int notchPixels = 40;     // pixels of one wheel notch
    static constexpr int doubleClickMs = 400;  // within this, clicks count as one multiple click
    static constexpr int maxTextChars = 200;

private:
    void move(double fx, double fy);
    void button(int b, bool down);
    void down(int b, int n);
    void up(int b);
    void scroll(double dx, double dy);
    void key(const QString& name, const QStringList& mods);
    void text(const QString& s, const QStringList& mods);
    void typeChar(char32_t c);
    void tapKeysym(unsigned long keysym, const QStringList& mods);
    void keyEvent(unsigned kc, bool down);
    unsigned spareFor(unsigned long lower, unsigned long upper);

    QString m_name;
    Display* m_dpy = nullptr;
    bool m_tried = false;
    QRect m_bounds;
    std::function<bool()> m_locked;
    int m_pressed = 0;         // button of the last "down"
    QSet<int> m_heldButtons;
    QSet<unsigned> m_heldKeys;
    int m_clickButton = 0;     // the last completed click and how many followed quickly
    int m_clicks = 0;
    qint64 m_lastUpMs = -1;
    double m_carryX = 0, m_carryY = 0;
    QList<unsigned> m_spares;               // unused keycodes, least recently bound first
    QHash<unsigned long, unsigned> m_bound;  // keysym -> spare keycode holding it
};
