// The fuzz executables take the server without the store it plugs into: the
// two members that reach the store do nothing here.
#include "remote/RemoteServer.h"

void RemoteServer::takeDocuments(const QString&) {}
void RemoteServer::applyRemoteControl(Store&) {}
