#pragma once
// Where the subsystems above the window plug their parts into it: the views
// of the Developer, Power and Remote pages with their header subtitles, the
// sidebar's "Update" capsule and the Settings page's Update card. The window
// knows none of those folders; whoever owns a part registers it here at
// start-up, and the window picks it up the next time it builds.
//
// Until something is registered a hosted page shows its header (with the
// built-in subtitle) over an empty body, the capsule stays hidden and the
// Settings page has no Update card.
//
// Main thread only.

#include "metrics/Page.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QWidget;
class Store;

class PageHost : public QObject {
    Q_OBJECT
public:
    static PageHost& shared();

    // Connects `onChange` to a change signal, with `context` as the receiver
    // (the connection ends with it). Made by `watch` below.
    using Watch = std::function<QMetaObject::Connection(QObject* context, std::function<void()> onChange)>;

    // A watch on any signal. The call is queued, so a signal sent before its
    // field changes (PowerManager::willChange) is read after the change.
    template <typename Sender, typename Signal>
    static Watch watch(Sender* sender, Signal signal) {
        QPointer<Sender> guarded(sender);
        return [guarded, signal](QObject* context, std::function<void()> onChange) {
            if (!guarded) return QMetaObject::Connection();
            return QObject::connect(
                guarded.data(), signal, context, [onChange] { onChange(); }, Qt::QueuedConnection);
        };
    }

    struct HostedPage {
        // The page's body; a PageView is refreshed on every store change and
        // may ask for another page. Null: the header alone.
        std::function<QWidget*(Store& store, QWidget* parent)> view;
        // The header subtitle in English (translated where it is shown).
        // Null: the built-in one.
        std::function<QString(Store& store)> subtitle;
        // When the subtitle may have changed (besides every store change).
        Watch subtitleChanged;
    };

    // A part shown only while its condition holds, re-read on its signal.
    struct Conditional {
        std::function<bool()> condition;
        Watch changed;
    };

    // Developer, Power and Remote only; any other page is ignored (false).
    bool registerPage(Page page, HostedPage hosted);
    const HostedPage* hostedPage(Page page) const;
    static bool isHostable(Page page);

    // The "Update" capsule of the Settings row.
    void setUpdateBadge(Conditional badge);
    bool updateBadgeShown() const;
    const Conditional& updateBadge() const { return m_badge; }

    // The Update card, second on the Settings page while its condition holds
    // (no condition: always).
    void setUpdateCard(std::function<QWidget*(QWidget* parent)> factory, Conditional shown = {});
    bool hasUpdateCard() const { return bool(m_cardFactory); }
    bool updateCardShown() const;
    QWidget* makeUpdateCard(QWidget* parent) const;
    const Conditional& updateCard() const { return m_cardShown; }

    // Forgets every registration (tests).
    void clear();

signals:
    // Something was registered or forgotten: the window rebuilds its content.
    void registrationChanged();

private:
    PageHost() = default;
    std::optional<HostedPage> m_pages[3];
    Conditional m_badge;
    std::function<QWidget*(QWidget*)> m_cardFactory;
    Conditional m_cardShown;
};
