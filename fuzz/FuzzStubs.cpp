// The fuzz executables take the server without the store it plugs into: the
// two members that reach the store do nothing here.
#include "remote/http/RemoteServer.h"

void RemoteServer::takeDocuments(const QString&) {}
void RemoteServer::applyRemoteControl(Store&) {}
