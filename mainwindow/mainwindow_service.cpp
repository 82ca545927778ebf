#include "mainwindow.h"
#include "replybounds.h"
#include "serviceaction.h"
#include "servicereply.h"
#include "servicerequest.h"
#include "ui_mainwindow.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>

void MainWindow::loadDeploymentSettings()
{
    deployment = DeploymentSettings::load(DeploymentSettings::defaultFilePath());
    if (deployment.isValid())
        return;
    // Told once the window is up, without blocking it: everything but the service keeps working.
    QMetaObject::invokeMethod(
        this,
        [this] {
            auto *box = new QMessageBox(QMessageBox::Warning, tr("温馨提示"), deployment.problem(),
                                        QMessageBox::Ok, this);
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::NonModal);
            box->show();
        },
        Qt::QueuedConnection);
}

void MainWindow::httpRequestPost(int action, QJsonObject json)
{
    if (!deployment.isValid()) {
        // Nothing is sent, so no answer will come to end the call.
        ui->labelLoginMessage->setText(tr("服务设置有误，无法连接服务"));
        showCallFailure(action, tr("服务设置有误，无法连接服务"));
        ui->aiBtn->setEnabled(true);
        return;
    }
    const AccountHeaders account{accountToken, accountUserId, accountEmail};
    QNetworkReply *reply = serviceManager->post(
        ServiceRequest::build(deployment.apiUrl(), action, account, deployment.caCertificates),
        ServiceRequest::body(json));
    // A call that takes too long or answers too much ends as a network error, so aiBtn comes back.
    ReplyBounds::apply(reply,
                       action == ServiceAction::Recognize ? deployment.recognitionTimeoutMs
                                                          : deployment.requestTimeoutMs,
                       ReplyBounds::kMaxApiBodyBytes);
}

// A failed call is also told where the user is looking: in the result box for a recognition, in
// the recharge panel for the price list, in the sign-in panel for a sign-out (already done here).
void MainWindow::showCallFailure(int sentAction, const QString &text)
{
    if (sentAction == ServiceAction::Recognize) {
        ui->editMarkdown->setPlainText(text);
    } else if (sentAction == ServiceAction::Logout) {
        ui->labelLoginMessage->setText(tr("已在本机退出，未能通知服务"));
    } else if (sentAction == ServiceAction::Pay) {
        ui->payTip->setTextFormat(Qt::PlainText);
        ui->payTip->setText(text);
    }
}

void MainWindow::httpPostFinished(QNetworkReply *reply)
{
    const ServiceReply answer = ServiceReply::read(reply);
    switch (answer.outcome) {
    case ServiceReply::Outcome::TransportError: // a time-out or an oversized body too
        ui->labelLoginMessage->setText(tr("网络错误"));
        showCallFailure(answer.sentAction, tr("网络错误"));
        break;
    case ServiceReply::Outcome::HttpFailure:
        ui->labelLoginMessage->setText(tr("请求失败"));
        showCallFailure(answer.sentAction, tr("请求失败"));
        break;
    case ServiceReply::Outcome::NoStatus:
    case ServiceReply::Outcome::NotJson:
        showCallFailure(answer.sentAction, tr("请求失败"));
        break;
    case ServiceReply::Outcome::Ok:
        // Dispatched on the action the answer echoes; the recharge and recognition panels add theirs.
        switch (answer.action) {
        case ServiceAction::Login:
        case ServiceAction::AutoLogin:
            signInReply(answer.object, answer.success);
            break;
        case ServiceAction::Pay:
            payReply(answer.object, answer.success);
            break;
        case ServiceAction::Logout:
            break; // signed out at the click; a late answer must not sign out a newer sign-in
        case ServiceAction::Recognize:
            recognitionReply(answer.object, answer.success);
            break;
        default:
            showCallFailure(answer.sentAction, tr("请求失败")); // an answer to no known call
            break;
        }
        break;
    }
    ui->aiBtn->setEnabled(true);
    reply->deleteLater();
}
