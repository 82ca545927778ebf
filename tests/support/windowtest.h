#ifndef LUMOMATH_WINDOWTEST_H
#define LUMOMATH_WINDOWTEST_H

#include <QByteArray>
#include <QJsonObject>
#include <QWidget>

#include <functional>

class QMessageBox;

// The child of window named name, or null.
template <typename T = QWidget> T *widget(QWidget &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

// object as compact JSON text, as a peer sends it.
QByteArray json(const QJsonObject &object);

// Calls answer with the next message box that becomes the active modal widget, from the event loop
// while that box runs; answer must close it. Gives up after timeoutMs. context bounds the wait's
// lifetime.
void onNextMessageBox(QObject *context, const std::function<void(QMessageBox *)> &answer,
                      int timeoutMs = 10000);

#endif
