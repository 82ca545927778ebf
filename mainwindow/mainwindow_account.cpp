#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QNetworkReply>

void MainWindow::auto_login() {}

void MainWindow::loadedIamge(QNetworkReply *reply)
{
    reply->deleteLater();
}

void MainWindow::showHeadImage(QString) {}

void MainWindow::on_pushButton_Login_clicked() {}

void MainWindow::on_pushButton_Register_clicked() {}

void MainWindow::on_btnExit_clicked() {}
