#pragma once
// The one change signal pair of the power service, and its outcome line.
//
// Every part of the service (the keep-awake session, its locks, lid-closed
// mode, the busy token, the sleep settings and holders) publishes its fields
// through one PowerPublisher: `set` changes one field between willChange and
// changed (nothing when the value is equal); `change` groups several, so views
// see them as one change and never a half-made state. Main thread only.

#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class PowerPublisher {
public:
    PowerPublisher(std::function<void()> willChange, std::function<void()> changed)
        : m_willChange(std::move(willChange)), m_changed(std::move(changed)) {}
    PowerPublisher(const PowerPublisher&) = delete;
    PowerPublisher& operator=(const PowerPublisher&) = delete;

    template <typename T>
    void set(T& field, const std::type_identity_t<T>& value) {
        if (field == value) return;
        if (m_grouped > 0) {
            field = value;
            return;
        }
        m_willChange();
        field = value;
        m_changed();
    }
    // One willChange, `assign`, one changed: the fields `assign` sets through
    // `set` are part of this change, even when none of them differs.
    template <typename Assign>
    void change(Assign&& assign) {
        if (m_grouped++ == 0) m_willChange();
        std::forward<Assign>(assign)();
        if (--m_grouped == 0) m_changed();
    }

private:
    std::function<void()> m_willChange;
    std::function<void()> m_changed;
    int m_grouped = 0;
};

// The last thing a part has to tell ("Lid-closed mode on.", why a session
// ended, what applying the settings did): one line for all parts, the newest
// wins.
class OutcomeLine {
public:
    explicit OutcomeLine(PowerPublisher& publish) : m_publish(publish) {}
    const std::optional<QString>& text() const { return m_text; }
    void set(const std::optional<QString>& text) { m_publish.set(m_text, text); }

private:
    PowerPublisher& m_publish;
    std::optional<QString> m_text;
};
