#pragma once
// The phone's input sent to GNOME's own remote-desktop session
// (MutterSession) rather than the portal's: the same rules as PortalInput
// (click counts, wheel notches, keysyms, pauses around modified keys,
// priming, releaseAll), only the calls differ, and a key's release need not
// wait for its press's answer (GNOME handles the calls in order):
// they go to the session object, and absolute motion names the screen-cast
// stream's object path instead of a PipeWire node. GNOME accepts them only
// from the connection that made the session.
//
// One thread at a time: the screen server's.

#include "platform/wayland/PortalInput.h"

class MutterInput final : public PortalInput {
public:
    // `target.session` is the remote-desktop session's path; `stream` the
    // screen-cast stream's.
    MutterInput(QDBusConnection bus, Target target, QString stream);
    ~MutterInput() override;

protected:
    void notify(const QString& method, const QVariantList& args) override;
    // GNOME handles a connection's calls on its main thread, one after
    // another.
    bool handledInOrder() const override { return true; }

private:
    QString m_stream;
};
