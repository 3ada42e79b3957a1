#pragma once
// The phone page: HTML, CSS and plain JavaScript modules, with the third-party
// code they load, built into the program as Qt resources under ":/phone".
// The HTTP server answers "/phone" and "/phone/…" from here, and so may any
// other server of the page (a relay's): this library needs Qt Core only.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <optional>

namespace PhonePage {

struct Asset {
    QByteArray type;  // the Content-Type
    QByteArray body;  // bytes as built in, text or not
};

// "/phone", "/phone/" and every path below it (without the query).
bool owns(QByteArrayView path);

// The page for "/phone" and "/phone/", a file for "/phone/<file>"; none for a
// path that names no file of the page (or climbs out of it).
std::optional<Asset> find(QByteArrayView path);

// The content type of a file by its name's ending.
QByteArray typeOf(QByteArrayView name);

// Every file the page is built with, as request paths ("/phone/app.js").
QStringList files();

}  // namespace PhonePage
