#include "mainwindowprobe.h"

#include "answer/recognitionresult.h"
#include "client/serviceclient.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/recognitionpanel.h"

#include <QWebEngineView>

namespace {
RecognitionPanel *recognitionPanel(const MainWindow &w)
{
    return w.findChild<RecognitionPanel *>();
}
} // namespace

bool MainWindowProbe::dragging(const MainWindow &w)
{
    return w.dragging;
}

QMenu *MainWindowProbe::windowMenu(const MainWindow &w)
{
    return w.windowMenu;
}

void MainWindowProbe::post(MainWindow &w, int action, const QJsonObject &body)
{
    w.httpRequestPost(action, body);
}

bool MainWindowProbe::signedIn(const MainWindow &w)
{
    return w.client->session().signedIn;
}

QString MainWindowProbe::token(const MainWindow &w)
{
    return w.client->session().token;
}

QStringList MainWindowProbe::account(const MainWindow &w)
{
    const AccountSession &session = w.client->session();
    return {session.userName, session.userId, session.token, session.email};
}

void MainWindowProbe::signIn(MainWindow &w)
{
    AccountSession session;
    session.signedIn = true;
    session.token = QStringLiteral("tk-9");
    session.userId = QStringLiteral("u-9");
    session.email = QStringLiteral("nine@example.test");
    w.client->setSessionForTests(session);
}

int MainWindowProbe::openServiceCalls(const MainWindow &w)
{
    return w.client->openCalls(ServiceClient::Channel::Api);
}

int MainWindowProbe::openAvatarDownloads(const MainWindow &w)
{
    return w.client->openCalls(ServiceClient::Channel::Avatar);
}

int MainWindowProbe::openPayCodeCalls(const MainWindow &w)
{
    return w.client->openCalls(ServiceClient::Channel::PayCode);
}

QWebEngineView *MainWindowProbe::view(const MainWindow &w)
{
    return recognitionPanel(w)->webView;
}

QWebEnginePage *MainWindowProbe::page(const MainWindow &w)
{
    return recognitionPanel(w)->webView->page();
}

bool MainWindowProbe::pageLoaded(const MainWindow &w)
{
    return recognitionPanel(w)->editorPageLoaded;
}

void MainWindowProbe::render(MainWindow &w, const QString &text)
{
    w.getMarkDownIamgeUrl(text);
}

BusyIndicator *MainWindowProbe::busyIndicator(const MainWindow &w)
{
    return recognitionPanel(w)->busyIndicator;
}

void MainWindowProbe::recognitionReply(MainWindow &w, const QJsonObject &reply, bool success)
{
    recognitionPanel(w)->showRecognition(RecognitionResult::read(reply, success));
}

QMenu *MainWindowProbe::trayMenu(const MainWindow &w)
{
    return w.trayMenu.get();
}
