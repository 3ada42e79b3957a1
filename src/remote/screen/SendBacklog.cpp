#include "remote/screen/SendBacklog.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace SendBacklog {

bool limit(qintptr fd) {
    if (fd < 0) return false;
    const int bytes = lowWater;
    return setsockopt(int(fd), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

}  // namespace SendBacklog
