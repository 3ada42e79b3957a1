#pragma once
// The phone's input sent to GNOME's own remote-desktop session
// (MutterSession) rather than the portal's: the same rules as PortalInput
// (click counts, wheel notches, keysyms, pauses around modified keys, each
// call answered before the next, releaseAll), only the calls differ:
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

private:
    QString m_stream;
};
