#pragma once
// Holds one watch on a source while a widget is on screen: `begin` runs when
// the widget is shown, `end` when it is hidden or destroyed, so a source that
// counts its watchers never counts a view twice nor keeps one that is gone.
//
// The watch is a child of the widget and follows it through an event filter.
// `begin` and `end` must not reach into the widget: the last `end` can run
// while the widget is being torn down. Main thread only.

#include <QObject>
#include <functional>

class QWidget;

class ShownWatch : public QObject {
public:
    ShownWatch(QWidget* widget, std::function<void()> begin, std::function<void()> end);
    ~ShownWatch() override;

    // A watch through the source's `beginWatching()` and `endWatching()`; the
    // source must outlive the widget.
    template <class Source>
    static ShownWatch* on(QWidget* widget, Source& source) {
        return new ShownWatch(
            widget, [&source] { source.beginWatching(); }, [&source] { source.endWatching(); });
    }

    bool active() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set(bool on);

    std::function<void()> m_begin;
    std::function<void()> m_end;
    bool m_active = false;
};
