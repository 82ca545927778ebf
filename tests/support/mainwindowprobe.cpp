#include "mainwindowprobe.h"

#include "mainwindow/mainwindow.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebEngineView>

namespace {
int openReplies(const QNetworkAccessManager *manager)
{
    return manager->findChildren<QNetworkReply *>().size();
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
    return w.signedIn;
}

QString MainWindowProbe::token(const MainWindow &w)
{
    return w.accountToken;
}

QStringList MainWindowProbe::account(const MainWindow &w)
{
    return {w.accountUserName, w.accountUserId, w.accountToken, w.accountEmail};
}

void MainWindowProbe::signIn(MainWindow &w)
{
    w.signedIn = true;
    w.accountToken = QStringLiteral("tk-9");
    w.accountUserId = QStringLiteral("u-9");
    w.accountEmail = QStringLiteral("nine@example.test");
}

int MainWindowProbe::openServiceCalls(const MainWindow &w)
{
    return openReplies(w.serviceManager);
}

int MainWindowProbe::openAvatarDownloads(const MainWindow &w)
{
    return openReplies(w.avatarManager);
}

int MainWindowProbe::openPayCodeCalls(const MainWindow &w)
{
    return openReplies(w.payCodeManager);
}

QWebEngineView *MainWindowProbe::view(const MainWindow &w)
{
    return w.webView;
}

QWebEnginePage *MainWindowProbe::page(const MainWindow &w)
{
    return w.webView->page();
}

bool MainWindowProbe::pageLoaded(const MainWindow &w)
{
    return w.editorPageLoaded;
}

void MainWindowProbe::render(MainWindow &w, const QString &text)
{
    w.getMarkDownIamgeUrl(text);
}

BusyIndicator *MainWindowProbe::busyIndicator(const MainWindow &w)
{
    return w.busyIndicator;
}

void MainWindowProbe::recognitionReply(MainWindow &w, const QJsonObject &reply, bool success)
{
    w.recognitionReply(reply, success);
}

QMenu *MainWindowProbe::trayMenu(const MainWindow &w)
{
    return w.trayMenu.get();
}
