#include "mainwindow/signinpanel.h"
#include "ui_signinpanel.h"

#include "client/browseropener.h"
#include "client/serviceclient.h"
#include "mainwindow/notice.h"

SignInPanel::SignInPanel(QWidget *parent) : QFrame(parent), ui(new Ui::SignInPanel)
{
    ui->setupUi(this);
    // Texts that come from the service are never read as markup.
    ui->labelLoginMessage->setTextFormat(Qt::PlainText);
}

SignInPanel::~SignInPanel() = default;

void SignInPanel::attach(ServiceClient *serviceClient)
{
    client = serviceClient;
    connect(client, &ServiceClient::signInRefused, ui->labelLoginMessage, &QLabel::setText);
    // A call of any kind that could not reach the service, or got no answer from it, is told here
    // too; an answer the client cannot use is told only where the call was made. A failed sign-out
    // says that it was done here all the same.
    connect(client, &ServiceClient::callFailed, this,
            [this](ServiceAction sent, const QString &text, ServiceClient::Failure failure) {
                if (sent == ServiceAction::Logout)
                    ui->labelLoginMessage->setText(tr("已在本机退出，未能通知服务"));
                else if (failure != ServiceClient::Failure::BadAnswer)
                    ui->labelLoginMessage->setText(text);
            });
    connect(client, &ServiceClient::signedIn, this, [this] {
        ui->userId->clear();
        ui->userPwd->clear();
    });
}

void SignInPanel::on_pushButton_Login_clicked()
{
    const QString userId = ui->userId->text().trimmed();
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
    client->signIn(userId, password, ui->checkBoxAtuoLogin->isChecked());
}

void SignInPanel::on_pushButton_Register_clicked()
{
    if (!client->deployment().isValid()) {
        ui->labelLoginMessage->setText(tr("服务设置有误，无法连接服务"));
        return;
    }
    if (!browserOpener) {
        browserOpener = new BrowserOpener(this);
        connect(browserOpener, &BrowserOpener::failed, this, &SignInPanel::showRegisterAddress);
    }
    browserOpener->open(client->deployment().registerPageUrl());
}

// No browser took the page: give the address to copy instead of doing nothing.
void SignInPanel::showRegisterAddress(const QUrl &page)
{
    QMessageBox *box =
        showNotice(window(), tr("无法打开浏览器。请在浏览器中打开以下地址注册：\n%1").arg(page.toString()));
    box->setObjectName(QStringLiteral("registerAddressBox"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}
