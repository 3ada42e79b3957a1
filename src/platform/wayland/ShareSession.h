#pragma once
// One running screen-sharing session of the desktop's, whichever way it was
// opened (the portal, or GNOME's own remote-desktop interfaces): what the
// link that hands its frames and input out needs to end it and to hear that
// the desktop ended it.
//
// Main thread only.

#include <QObject>

class ShareSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Ends the session (and a start still waiting). closed() follows only for
    // a session the desktop ended itself.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;

signals:
    // The desktop ended the session, or its service left the bus.
    void closed();
};
