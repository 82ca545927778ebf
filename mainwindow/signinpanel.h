#ifndef LUMOMATH_SIGNINPANEL_H
#define LUMOMATH_SIGNINPANEL_H

#include <QFrame>

#include <memory>

class BrowserOpener;
class QUrl;
class ServiceClient;

namespace Ui {
class SignInPanel;
}

// The sign-in panel: the account form, its checks, and the way to the registration page. Every
// message under the form comes from here: the form's own checks, the service's refusal, and a
// call that could not reach the service.
class SignInPanel final : public QFrame
{
    Q_OBJECT

public:
    explicit SignInPanel(QWidget *parent = nullptr);
    ~SignInPanel() override;

    void attach(ServiceClient *client);

private slots:
    void on_pushButton_Login_clicked();
    void on_pushButton_Register_clicked();

private:
    void showRegisterAddress(const QUrl &page);

    std::unique_ptr<Ui::SignInPanel> ui;
    ServiceClient *client = nullptr;
    BrowserOpener *browserOpener = nullptr; // made on the first registration click
};

#endif
