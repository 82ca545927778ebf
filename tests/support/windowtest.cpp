/*
 * Lets tests act on the window's client and panel directly. signInWithoutService() installs a
 * fixed session, and answerRecognition() parses a reply and emits the client's own signal, so
 * listeners run without a request. onNextMessageBox() has to be called before the action that
 * opens a modal box, because such an action may not return until the box is closed.
 */
#include "tests/support/windowtest.h"

#include <QApplication>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTimer>

ServiceClient &serviceClientOf(const MainWindow &w)
{
    return *w.serviceClient();
}

RecognitionPanel &recognitionPanelOf(const MainWindow &w)
{
    return *w.findChild<RecognitionPanel *>();
}

QStringList accountOf(const ServiceClient &client)
{
    const AccountSession &session = client.session();
    return {session.userName, session.userId, session.token, session.email};
}

void signInWithoutService(ServiceClient &client)
{
    AccountSession session;
    session.signedIn = true;
    session.token = QStringLiteral("tk-9");
    session.userId = QStringLiteral("u-9");
    session.email = QStringLiteral("nine@example.test");
    client.setSessionForTests(session);
}

void answerRecognition(ServiceClient &client, const QJsonObject &reply, bool success)
{
    emit client.recognised(RecognitionResult::read(reply, success));
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void onNextMessageBox(QObject *context, const std::function<void(QMessageBox *)> &answer, int timeoutMs)
{
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before answer runs, so an event loop started inside it cannot call answer a
        // second time.
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start(20);
    QTimer::singleShot(timeoutMs, poll, [poll] { poll->deleteLater(); }); // never outlives the wait
}
