#ifndef LUMOMATH_WINDOWTEST_H
#define LUMOMATH_WINDOWTEST_H

#include "client/serviceclient.h"
#include "mainwindow/busyindicator.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/recognitionpanel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <functional>

class QMessageBox;

// The child of window named name, or null.
template <typename T = QWidget> T *widget(QWidget &window, const char *name)
{
    return window.findChild<T *>(QLatin1String(name));
}

// The window's service client and its recognition panel, which the tests drive directly.
ServiceClient &serviceClientOf(const MainWindow &w);
RecognitionPanel &recognitionPanelOf(const MainWindow &w);
// The session's user name, user id, token and e-mail.
QStringList accountOf(const ServiceClient &client);
// Signs the client in without a service: a fixed token, user id and e-mail.
void signInWithoutService(ServiceClient &client);
// Hands a recognition answer to whoever listens to the client, as its dispatcher does.
void answerRecognition(ServiceClient &client, const QJsonObject &reply, bool success);

// object as compact JSON text, as a peer sends it.
QByteArray json(const QJsonObject &object);

// Calls answer with the next message box that becomes the active modal widget, from the event loop
// while that box runs; answer must close it. Gives up after timeoutMs. context bounds the wait's
// lifetime.
void onNextMessageBox(QObject *context, const std::function<void(QMessageBox *)> &answer,
                      int timeoutMs = 10000);

#endif
