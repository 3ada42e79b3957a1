#pragma once
#include <QMap>
#include <QString>

namespace RemoteActions {
QString controlJSON();
void perform(const QString& action, const QMap<QString, QString>& params);
}  // namespace RemoteActions
