/*
 * Signs the user in and out and shows the account in the window. Credentials come from the form or
 * from the stored sign-in and go out through httpRequestPost; signInReply takes the answer, fills
 * the account fields and updates the stored sign-in. signOutHere undoes both, so the fields, the
 * stored copy and the buttons change together. The avatar is fetched separately, and registration
 * is handed to a browser.
 */
#include "browseropener.h"
#include "loginconfig.h"
#include "mainwindow.h"
#include "remoteimage.h"
#include "serviceprotocol.h"
#include "servicerequest.h"
#include "signinreply.h"
#include "ui_mainwindow.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

const char *const kDefaultAvatar = ":/LumoMathQss/res/image/header.png";
const char *const kAvatarStyle = "background-color:#131313;border-radius: 34px;";

// A missing key yields an undefined value, which is no string, so it counts as empty, as does a
// number.
bool isNonEmptyText(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() && !value.toString().isEmpty();
}

} // namespace

void MainWindow::auto_login()
{
    ui->btnExit->hide();
    // Texts that come from the service are never read as markup.
    ui->labelLoginMessage->setTextFormat(Qt::PlainText);
    ui->labelUserName->setTextFormat(Qt::PlainText);
    // The text formats above are set before this return, so they hold even when no stored sign-in
    // is attempted.
    if (!deployment.isValid())
        return;
    const QJsonObject stored = LoginConfig().readAutoLogin();
    // The flag must be the JSON number 1: a string "1" fails isDouble, and the user has to sign in
    // by hand.
    const QJsonValue autoFlag = stored.value(ServiceKey::autoSignIn);
    if (isNonEmptyText(stored, ServiceKey::email) && isNonEmptyText(stored, ServiceKey::userId) &&
        isNonEmptyText(stored, ServiceKey::token) && autoFlag.isDouble() && autoFlag.toInt() == 1)
        httpRequestPost(ServiceAction::AutoLogin, stored);
}

void MainWindow::on_pushButton_Login_clicked()
{
    const QString userId = ui->userId->text().trimmed();
    // Spaces at the ends do not count: five characters and a space are refused below as too short,
    // while exactly six characters pass.
    const QString password = ui->userPwd->text().trimmed();
    if (userId.isEmpty()) {
        ui->labelLoginMessage->setText(tr("账号不能为空"));
        return;
    }
    if (password.isEmpty()) {
        ui->labelLoginMessage->setText(tr("密码不能为空"));
        return;
    }
    if (password.size() < 6) {
        ui->labelLoginMessage->setText(tr("至少需要六位以上的密码 "));
        return;
    }
    ui->labelLoginMessage->clear();

    // One reading of the clock for both the body and the signature.
    const int time = int(QDateTime::currentSecsSinceEpoch());
    // The signature is made from the same trimmed id, password and time that the body carries;
    // changing one of them in just one place would make the two disagree.
    const QJsonObject body{
        {ServiceKey::userId, userId},
        {ServiceKey::password, password},
        {ServiceKey::autoSignIn,
         ui->checkBoxAtuoLogin->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
        {ServiceKey::time, time},
        {ServiceKey::sign, LoginConfig(deployment.signing).createSign(userId, password, time)},
    };
    httpRequestPost(ServiceAction::Login, body);
}

void MainWindow::signInReply(const QJsonObject &reply, bool success)
{
    const SignInReply answer = SignInReply::fromObject(reply);
    // A refusal leaves the account fields, the stored sign-in and the typed input as they were.
    if (!success) {
        ui->labelLoginMessage->setText(answer.message);
        return;
    }
    signedIn = true;
    accountUserName = answer.userName;
    accountUserId = answer.userId;
    accountToken = answer.token;
    accountEmail = answer.email;
    ui->labelUserName->setText(accountUserName);
    ui->userId->clear();
    ui->userPwd->clear();

    // Without the wish to stay signed in, empty values and 0 overwrite an earlier stored sign-in,
    // which auto_login then does not use.
    const LoginConfig config;
    if (answer.keepSignedIn)
        config.saveLoginConfig(accountUserId, accountToken, accountEmail, 1);
    else
        config.saveLoginConfig(QString(), QString(), QString(), 0);

    ui->btnLogin->hide();
    ui->btnExit->show();
    // Only starts the download; loadedIamge sets the picture later, and the sign-in does not wait
    // for it.
    showHeadImage(answer.avatarUrl);
    ui->btnMathGet->click();
}

// Signs out on this computer at once, whether or not the service can be reached. The service is told
// once: the call goes out first, as it carries the account's headers, and a failed call is not
// repeated; the sign-in panel says so when it fails.
void MainWindow::on_btnExit_clicked()
{
    httpRequestPost(ServiceAction::Logout, QJsonObject{{ServiceKey::userId, accountUserId}});
    signOutHere();
}

// Works on local state alone and waits for no answer. It clears accountUserId, so a call that
// needs the id must be built before it.
void MainWindow::signOutHere()
{
    ui->labelUserName->setText(QString());
    signedIn = false;
    accountUserName.clear();
    accountUserId.clear();
    accountEmail.clear();
    accountToken.clear();
    ui->btnLogin->show();
    ui->btnExit->hide();
    // Overwrites the stored sign-in, or the next start would try to sign in again.
    LoginConfig().saveLoginConfig(QString(), QString(), QString(), 0);

    // Resize before scaling: the next line takes the picture's size from the label.
    ui->labelHeadeImg->setGeometry(45, 65, 50, 50);
    ui->labelHeadeImg->setPixmap(QPixmap(QLatin1String(kDefaultAvatar)).scaled(ui->labelHeadeImg->size()));
    ui->btnLogin->click();
}

void MainWindow::on_pushButton_Register_clicked()
{
    if (!deployment.isValid()) {
        ui->labelLoginMessage->setText(tr("服务设置有误，无法连接服务"));
        return;
    }
    // Created and connected once; a connection made at each click would open several address boxes
    // for one failure.
    if (!browserOpener) {
        browserOpener = new BrowserOpener(this);
        connect(browserOpener, &BrowserOpener::failed, this, &MainWindow::showRegisterAddress);
    }
    browserOpener->open(deployment.registerPageUrl());
}

// No browser took the page: give the address to copy instead of doing nothing.
void MainWindow::showRegisterAddress(const QUrl &page)
{
    auto *box = new QMessageBox(QMessageBox::Information, tr("温馨提示"),
                                tr("无法打开浏览器。请在浏览器中打开以下地址注册：\n%1").arg(page.toString()),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("registerAddressBox"));
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The function returns while the box is still open, so the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void MainWindow::showHeadImage(QString img_path)
{
    const QUrl url(img_path);
    // An empty or refused address starts no request, and the label keeps the picture it has.
    if (img_path.isEmpty() || !RemoteImage::isFetchable(url))
        return;
    QNetworkReply *reply = avatarManager->get(ServiceRequest::avatar(url, deployment.caCertificates));
    RemoteImage::limitDownload(reply, deployment.requestTimeoutMs);
}

void MainWindow::loadedIamge(QNetworkReply *reply)
{
    // Scheduled before the early return so that both paths free the reply; it stays valid until
    // control is back in the event loop.
    reply->deleteLater();
    const std::optional<QImage> avatar = RemoteImage::fromReply(reply);
    if (!avatar)
        return;
    ui->labelHeadeImg->setStyleSheet(QLatin1String(kAvatarStyle));
    ui->labelHeadeImg->setPixmap(QPixmap::fromImage(*avatar));
    ui->labelHeadeImg->setScaledContents(true);
    ui->labelHeadeImg->setGeometry(36, 56, 68, 68);
    ui->labelHeadeImg->show();
}
