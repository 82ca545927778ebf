#include "mainwindow.h"

#include <QNetworkReply>

void MainWindow::httpRequestPost(int, QJsonObject) {}

void MainWindow::httpPostFinished(QNetworkReply *reply)
{
    reply->deleteLater();
}
