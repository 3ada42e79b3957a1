#include "platform/SystemPoll.h"

#include <QtGlobal>

bool systemPollOff() {
    static const bool off = !qEnvironmentVariableIsEmpty("VORLA_NO_SYSTEM_POLL");
    return off;
}
