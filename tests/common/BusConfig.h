#pragma once
// The configuration file of a D-Bus daemon that a test or benchmark starts
// for itself. Debian's session.conf would let the daemon start on demand
// every service installed on the machine (/usr/share/dbus-1/services): with
// a desktop installed, a call to a name the test left free would bring up the
// real desktop portal, GNOME's or KDE's, on the test's bus. This bus starts
// nothing by itself but what the test puts in `serviceDir` (none when empty).
// Header only, Qt Core only, so that benchmarks can share it.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testbus {

struct Config {
    QString listen;        // a D-Bus address, "unix:path=..."
    QString serviceDir{};  // the only folder of activatable services
    bool anyUser = false;  // other users may connect (a daemon run as `nobody`)
};

inline QByteArray configText(const Config& c) {
    auto escaped = [](const QString& s) { return s.toHtmlEscaped().toUtf8(); };
    QByteArray text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <keep_umask/>\n"
        "  <listen>" +
        escaped(c.listen) +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n";
    if (!c.serviceDir.isEmpty()) text += "  <servicedir>" + escaped(c.serviceDir) + "</servicedir>\n";
    text += "  <policy context=\"default\">\n";
    if (c.anyUser) text += "    <allow user=\"*\"/>\n";
    text +=
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        // A test may hand many descriptors (PipeWire, inhibitor locks) over its bus.
        "  <limit name=\"max_incoming_unix_fds\">250000000</limit>\n"
        "  <limit name=\"max_outgoing_unix_fds\">250000000</limit>\n"
        // A loaded machine may take long to authenticate a connection.
        "  <limit name=\"auth_timeout\">240000</limit>\n"
        "</busconfig>\n";
    return text;
}

// Writes the file; false when it could not be written.
inline bool writeConfig(const QString& path, const Config& c) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(configText(c)) >= 0 && f.flush();
}

}  // namespace testbus
