#ifndef LUMOMATH_BROWSEROPENER_H
#define LUMOMATH_BROWSEROPENER_H

#include <QObject>
#include <QUrl>

// Opens an address in the desktop's browser and tells when that did not happen: on Linux through
// xdg-open, whose exit status says whether a browser took the address (it fails as root, or with no
// browser at all), or the desktop services where there is no xdg-open; elsewhere through the
// desktop services.
class BrowserOpener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void open(const QUrl &url);

signals:
    // No opener could be started, or it ended with an error.
    void failed(const QUrl &url);
};

#endif
