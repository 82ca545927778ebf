/*
 * Builds the frame of the main window and connects its panels to the service client. The
 * constructor loads the settings, creates the client, wires the panels and only then starts the
 * stored sign-in, so that its signals find their listeners. After that the client's signals drive
 * the account display, while the navigation slots switch between the sign-in, recognition and
 * recharge panels. Several slots merely forward to the client or a panel. The mouse handlers move
 * the window, which has no title bar of its own.
 */
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include "client/deploymentsettings.h"
#include "client/payoptions.h"
#include "client/serviceclient.h"
#include "mainwindow/notice.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWebEngineView>

namespace {

// Both styles have a left border 4 pixels wide, here in the background colour, so a button's text
// does not shift when the highlight moves.
const char *const kNavNormalStyle =
    "border:0;background-color:#2A2A2A;color:#c1c7d9;font-size:14px !important;"
    "border-left:4px solid #2A2A2A;padding-right:4px;";
const char *const kNavHighlightStyle =
    "border:0;background-color:#232323;color:#c1c7d9;font-size:14px !important;"
    "border-left:4px solid #337ab7;padding-right:4px;";

const char *const kDefaultAvatar = ":/LumoMathQss/res/image/header.png";
// The radius is half the 68 pixel side that showAvatar gives the label, which makes the background
// a circle.
const char *const kAvatarStyle = "background-color:#131313;border-radius: 34px;";

// Horizontal distance from the menu button's right edge to the menu's left edge.
constexpr int kWindowMenuLeftOffset = 123;

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(760, 470);
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

    ui->payPanel->hide();
    ui->loginPanel->hide();
    ui->mathPanel->show();
    // on_btnMathGet_clicked sets the same geometry; change both together, or the panel jumps on
    // the first navigation.
    ui->mathPanel->setGeometry(145, 40, 635, 600);
    ui->closeWinBtn->setGeometry(725, 10, 20, 20);
    ui->minWinBtn->setGeometry(700, 10, 20, 20);
    ui->winMenuBtn->setGeometry(675, 10, 20, 20);

    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(QColor("#131313")));
    setAutoFillBackground(true);
    setPalette(pal);

    ui->btnExit->hide();
    setWindowIcon(QIcon(QStringLiteral(":/LumoMathQss/res/image/logo.ico")));
    ui->payCodeImageFrame->hide();
    // Names come from the service: shown as text, never read as markup.
    ui->labelUserName->setTextFormat(Qt::PlainText);

    const DeploymentSettings deployment = DeploymentSettings::load(DeploymentSettings::defaultFilePath());
    client = new ServiceClient(deployment, this);
    if (!deployment.isValid()) {
        // Told once the window is up, without blocking it: everything but the service keeps working.
        const QString problem = deployment.problem();
        // The lambda copies the problem text because the local settings are gone by the time the
        // queued call runs.
        QMetaObject::invokeMethod(
            this, [this, problem] { showNotice(this, problem, QMessageBox::Warning); }, Qt::QueuedConnection);
    }
    // The desktop settings are read from the same file as the deployment settings.
    desktopSettings = DesktopSettings::load(DeploymentSettings::defaultFilePath());
    attachPanels();
    auto_login();
    ui->mathPanel->attach(client, deployment.editorPageUrl);
    setupWindowMenu();
    setupBackupDialog();
    setupHistory();
    addActions(ui->mathPanel->windowActions());
    setupDesktop();
    // Changing the window flags hides a widget, so the window is shown after all setup; the caller
    // need not show it.
    show();
    ui->mathPanel->editorView()->show();
}

MainWindow::~MainWindow() = default;

// Each panel listens to the client for its own concern; the frame for the account's name and avatar.
void MainWindow::attachPanels()
{
    ui->loginPanel->attach(client);
    ui->payCodeImageFrame->attach(client);
    ui->payPanel->attach(client, ui->payCodeImageFrame);
    // A reload goes through the navigation button, so it passes the same sign-in check as a click
    // by the user.
    connect(ui->payPanel, &RechargePanel::reloadRequested, ui->btnPay, &QPushButton::click);
    connect(ui->mathPanel, &RecognitionPanel::signInNeeded, this, &MainWindow::showNotSignedInNotice);
    connect(ui->mathPanel, &RecognitionPanel::answered, this, &MainWindow::recordInHistory);
    connect(client, &ServiceClient::signedIn, this, &MainWindow::showAccount);
    connect(client, &ServiceClient::avatarArrived, this, &MainWindow::showAvatar);
    connect(client, &ServiceClient::signedOut, this, &MainWindow::showSignedOut);
}

void MainWindow::httpRequestPost(int action, QJsonObject json)
{
    // The cast checks nothing: action must already be a value of ServiceAction.
    client->post(ServiceAction(action), json);
}

void MainWindow::getMarkDownIamgeUrl(QString latex)
{
    ui->mathPanel->render(latex);
}

void MainWindow::receiveData(QPixmap data)
{
    ui->mathPanel->showPicture(data);
}

void MainWindow::auto_login()
{
    ui->btnExit->hide();
    client->signInFromSettingsFile();
}

void MainWindow::showHeadImage(QString img_path)
{
    client->fetchAvatar(img_path);
}

void MainWindow::httpPostFinished(QNetworkReply *reply)
{
    client->dispatch(reply);
}

void MainWindow::loadedIamge(QNetworkReply *reply)
{
    client->avatarAnswered(reply);
}

void MainWindow::replyPayCodeImage(QNetworkReply *reply)
{
    client->payCodeAnswered(reply);
}

void MainWindow::createPayItems(QJsonObject json)
{
    ui->payPanel->showPriceList(PayOptions::read(json));
}

void MainWindow::setupWindowMenu()
{
    windowMenu = new QMenu();
    auto *backupAction =
        new QAction(QIcon(QStringLiteral(":/LumoMathQss/res/image/copy.png")), tr("文件备份"), this);
    windowMenu->addAction(backupAction);
    connect(backupAction, &QAction::triggered, this, &MainWindow::openCopyFileWin);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // buttons() tells which buttons are held, so a press of another button while the left one is
    // down also restarts the drag origin.
    if (event->buttons() & Qt::LeftButton) {
        dragging = true;
        dragOrigin = event->globalPos();
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging) {
        const QPoint p = event->globalPos();
        // Moves by the distance since the last event: with the origin at (500, 300), the cursor at
        // (510, 295) takes a window at (100, 100) to (110, 95).
        move(x() + p.x() - dragOrigin.x(), y() + p.y() - dragOrigin.y());
        // Without the new origin, the distance already covered would be added again at the next
        // event.
        dragOrigin = p;
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

// Deliberately swallows state changes: the window has no maximised state to react to.
void MainWindow::changeEvent(QEvent *) {}

// Resets the four navigation buttons before marking one, so btn should be one of them; another
// button would keep the highlight for good.
void MainWindow::setBtnsBackGround(QPushButton *btn)
{
    const QString normal = QString::fromLatin1(kNavNormalStyle);
    for (QPushButton *navButton : {ui->btnLogin, ui->btnExit, ui->btnMathGet, ui->btnPay})
        navButton->setStyleSheet(normal);
    btn->setStyleSheet(QString::fromLatin1(kNavHighlightStyle));
}

void MainWindow::on_btnLogin_clicked()
{
    setBtnsBackGround(ui->btnLogin);
    ui->payPanel->hide();
    ui->mathPanel->hide();
    ui->loginPanel->show();
    ui->loginPanel->setGeometry(160, 90, 610, 600);
}

void MainWindow::on_btnMathGet_clicked()
{
    setBtnsBackGround(ui->btnMathGet);
    ui->payPanel->hide();
    ui->loginPanel->hide();
    ui->mathPanel->show();
    ui->mathPanel->setGeometry(145, 40, 635, 600);
}

void MainWindow::on_btnPay_clicked()
{
    // The highlight is set before the sign-in check; for a signed-out user the notice ends by
    // clicking the sign-in button, which moves it there.
    setBtnsBackGround(ui->btnPay);
    if (!client->isSignedIn()) {
        showNotSignedInNotice();
        return;
    }
    ui->payPanel->show();
    ui->loginPanel->hide();
    ui->mathPanel->hide();
    ui->payPanel->setGeometry(150, 90, 600, 600);
    // The panel is refreshed on each visit that passes the check, not just on the first.
    ui->payPanel->refresh();
}

void MainWindow::on_btnExit_clicked()
{
    // The display is not touched here; showSignedOut changes it when the client emits signedOut.
    client->signOut();
}

void MainWindow::showNotSignedInNotice()
{
    // The box is modal, so the sign-in panel opens after the user has dismissed it.
    QMessageBox::information(
        this, tr("温馨提示"),
        tr("<p style='color:#000000;font-size:14px;padding:20px 0 5px 5px'>您还未登录，请先登录系统 </p>"));
    ui->btnLogin->click();
}

// Sets the name and the buttons and returns to the recognition panel; the avatar comes through its
// own signal, and until then the label keeps its present picture.
void MainWindow::showAccount(const AccountSession &session)
{
    ui->labelUserName->setText(session.userName);
    ui->btnLogin->hide();
    ui->btnExit->show();
    ui->btnMathGet->click();
}

void MainWindow::showAvatar(const QImage &avatar)
{
    ui->labelHeadeImg->setStyleSheet(QLatin1String(kAvatarStyle));
    ui->labelHeadeImg->setPixmap(QPixmap::fromImage(avatar));
    ui->labelHeadeImg->setScaledContents(true);
    ui->labelHeadeImg->setGeometry(36, 56, 68, 68);
    ui->labelHeadeImg->show();
}

void MainWindow::showSignedOut()
{
    ui->labelUserName->setText(QString());
    ui->btnLogin->show();
    ui->btnExit->hide();
    // The geometry comes first because the next line scales the default picture to the label's
    // size, now 50 by 50.
    ui->labelHeadeImg->setGeometry(45, 65, 50, 50);
    ui->labelHeadeImg->setPixmap(QPixmap(QLatin1String(kDefaultAvatar)).scaled(ui->labelHeadeImg->size()));
    ui->btnLogin->click();
}

void MainWindow::on_closeWinBtn_clicked()
{
    close();
}

void MainWindow::on_minWinBtn_clicked()
{
    setWindowState(Qt::WindowMinimized);
}

void MainWindow::on_winMenuBtn_clicked()
{
    // Without a window frame, the window position plus the button's position gives screen
    // coordinates. For a window at (100, 100) and the button at (675, 10) sized 20 by 20, the menu
    // opens at x = 100 + 675 + 20 - 123 = 672 and y = 100 + 10 + 20 = 130.
    const QRect button = ui->winMenuBtn->geometry();
    windowMenu->exec(QPoint(x() + button.x() + button.width() - kWindowMenuLeftOffset,
                            y() + button.y() + button.height()));
}
