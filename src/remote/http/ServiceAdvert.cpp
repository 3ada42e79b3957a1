#include "remote/http/ServiceAdvert.h"

#include "platform/Log.h"

#include <QSysInfo>

#ifdef VORLA_HAVE_AVAHI
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#endif

QString ServiceAdvert::serviceName() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Computer") : host;
}

#ifdef VORLA_HAVE_AVAHI

struct ServiceAdvert::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    QByteArray type;
    QByteArray name;
    int port = 0;

    ~Impl() {
        if (poll) avahi_threaded_poll_stop(poll);
        if (client) avahi_client_free(client);  // frees the group too
        if (poll) avahi_threaded_poll_free(poll);
    }

    void add(AvahiClient* c) {
        if (!group) group = avahi_entry_group_new(c, &Impl::groupChanged, this);
        if (!group) return;
        avahi_entry_group_reset(group);
        const int err = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      name.constData(), type.constData(), nullptr, nullptr,
                                                      uint16_t(port), nullptr);
        if (err == AVAHI_ERR_COLLISION) {
            rename();
            return add(c);
        }
        if (err < 0 || avahi_entry_group_commit(group) < 0)
            qCWarning(lcRemote) << "advertisement failed:" << avahi_strerror(err);
    }
    void rename() {
        char* alt = avahi_alternative_service_name(name.constData());
        name = alt;
        avahi_free(alt);
    }
    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
        auto* d = static_cast<Impl*>(self);
        d->group = g;
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            d->rename();
            d->add(avahi_entry_group_get_client(g));
        }
    }
    static void clientChanged(AvahiClient* c, AvahiClientState state, void* self) {
        auto* d = static_cast<Impl*>(self);
        if (state == AVAHI_CLIENT_S_RUNNING)
            d->add(c);
        else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            if (d->group) avahi_entry_group_reset(d->group);
        }
    }
};

std::unique_ptr<ServiceAdvert> ServiceAdvert::publish(const QString& type, int port) {
    if (!qEnvironmentVariableIsEmpty("VORLA_NO_ADVERTISE")) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->type = type.toUtf8();
    impl->name = serviceName().toUtf8();
    impl->port = port;
    impl->poll = avahi_threaded_poll_new();
    if (!impl->poll) return nullptr;
    int error = 0;
    impl->client = avahi_client_new(avahi_threaded_poll_get(impl->poll), AvahiClientFlags(0), &Impl::clientChanged,
                                    impl.get(), &error);
    if (!impl->client) {
        // No daemon: nothing to advertise with, and nothing to tell the user.
        qCDebug(lcRemote) << "no advertisement:" << avahi_strerror(error);
        return nullptr;
    }
    if (avahi_threaded_poll_start(impl->poll) < 0) return nullptr;
    return std::unique_ptr<ServiceAdvert>(new ServiceAdvert(std::move(impl)));
}

#else

struct ServiceAdvert::Impl {};
std::unique_ptr<ServiceAdvert> ServiceAdvert::publish(const QString&, int) { return nullptr; }

#endif

ServiceAdvert::ServiceAdvert(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
ServiceAdvert::~ServiceAdvert() = default;
