#pragma once
// The server's advertisement on the local network (DNS-SD through Avahi), so
// that the phone app finds it. Without an Avahi daemon there is simply none.

#include <QString>
#include <memory>

class ServiceAdvert {
public:
    // Advertises `type` ("_vorla._tcp") on `port` under this computer's name,
    // in the default domain, without a TXT record. Null when Avahi is absent
    // or its daemon is not running; the environment variable
    // VORLA_NO_ADVERTISE (tests, benchmarks) also leaves it out.
    static std::unique_ptr<ServiceAdvert> publish(const QString& type, int port);
    // The name advertised: the host name, "Computer" when there is none.
    static QString serviceName();
    ~ServiceAdvert();

    struct Impl;

private:
    explicit ServiceAdvert(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};
