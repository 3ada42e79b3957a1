#include "platform/wayland/MutterInput.h"

#include "platform/wayland/MutterSession.h"

#include <QDBusMessage>

MutterInput::MutterInput(QDBusConnection bus, Target target, QString stream)
    : PortalInput(std::move(bus), std::move(target)), m_stream(std::move(stream)) {}

// The base releases what is held through notify(), which is this class's
// only while this object lives.
// So does prepare()'s thread.
MutterInput::~MutterInput() {
    finishPreparing();
    releaseAll();
}

void MutterInput::notify(const QString& method, const QVariantList& args) {
    QVariantList out;
    QString call = method;
    if (method == QLatin1String("NotifyPointerMotionAbsolute")) {
        out = {m_stream, args.value(1).toDouble(), args.value(2).toDouble()};
    } else if (method == QLatin1String("NotifyPointerMotion")) {
        call = QStringLiteral("NotifyPointerMotionRelative");
        out = {args.value(0).toDouble(), args.value(1).toDouble()};
    } else if (method == QLatin1String("NotifyPointerButton")) {
        out = {args.value(0).toInt(), args.value(1).toUInt() != 0};
    } else if (method == QLatin1String("NotifyPointerAxisDiscrete")) {
        out = {args.value(0).toUInt(), args.value(1).toInt()};
    } else if (method == QLatin1String("NotifyKeyboardKeysym")) {
        out = {args.value(0).toUInt(), args.value(1).toUInt() != 0};
    } else {
        return;
    }
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QString::fromLatin1(Mutter::remoteDesktopService), target().session,
                                       QString::fromLatin1(Mutter::remoteDesktopSession), call);
    msg.setArguments(out);
    callInOrder(msg);
}
