#include "remote/RemoteActions.h"

QString RemoteActions::controlJSON() { return QStringLiteral("{}"); }

void RemoteActions::perform(const QString&, const QMap<QString, QString>&) {}
