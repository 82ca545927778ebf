#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QWebEngineView>

namespace {

const char *const kNavNormalStyle =
    "border:0;background-color:#2A2A2A;color:#c1c7d9;font-size:14px !important;"
    "border-left:4px solid #2A2A2A;padding-right:4px;";
const char *const kNavHighlightStyle =
    "border:0;background-color:#232323;color:#c1c7d9;font-size:14px !important;"
    "border-left:4px solid #337ab7;padding-right:4px;";

const char *const kImageVScrollStyle =
    "QScrollBar{background-color:transparent; width:12px; margin:1px 2px 1px 0;}"
    "QScrollBar::handle{background-color:rgb(61,65,81); width:10px; border-radius:2px;}"
    "QScrollBar::handle:hover{background:#2aae67;}QScrollBar::add-line,QScrollBar::sub-line{border:none;}";
const char *const kTextVScrollStyle =
    "QScrollBar{background-color:transparent; width:12px; margin:1px;}"
    "QScrollBar::handle{background-color:rgb(61,65,81); width:10px; border-radius:2px;}"
    "QScrollBar::handle:hover{background:#2aae67;}QScrollBar::add-line,QScrollBar::sub-line{border:none;}";
const char *const kHScrollStyle =
    "QScrollBar{background-color:transparent; height:12px; margin:1px;}"
    "QScrollBar::handle{background-color:rgb(61,65,81); height:10px; border-radius:2px;}"
    "QScrollBar::handle:hover{background:#2aae67;}QScrollBar::add-line,QScrollBar::sub-line{border:none;}";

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
    ui->mathPanel->setGeometry(145, 40, 635, 600);
    ui->closeWinBtn->setGeometry(725, 10, 20, 20);
    ui->minWinBtn->setGeometry(700, 10, 20, 20);
    ui->winMenuBtn->setGeometry(675, 10, 20, 20);

    QPalette pal = palette();
    pal.setBrush(QPalette::Window, QBrush(QColor("#131313")));
    setAutoFillBackground(true);
    setPalette(pal);

    ui->scrollAreaImage->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kImageVScrollStyle));
    ui->editMarkdown->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kTextVScrollStyle));
    ui->scrollAreaImage->horizontalScrollBar()->setStyleSheet(QString::fromLatin1(kHScrollStyle));
    ui->editMarkdown->horizontalScrollBar()->setStyleSheet(QString::fromLatin1(kHScrollStyle));
    ui->scrollAreaImage->setStyleSheet(QStringLiteral("background-color:#ffffff;"));

    serviceManager = new QNetworkAccessManager(this);
    avatarManager = new QNetworkAccessManager(this);
    payCodeManager = new QNetworkAccessManager(this);
    connect(serviceManager, &QNetworkAccessManager::finished, this, &MainWindow::httpPostFinished);
    connect(avatarManager, &QNetworkAccessManager::finished, this, &MainWindow::loadedIamge);
    connect(payCodeManager, &QNetworkAccessManager::finished, this, &MainWindow::replyPayCodeImage);

    ui->btnExit->hide();
    ui->scrollAreaImage->setGeometry(0, 40, 610, 128);
    ui->webWidget->setGeometry(0, 168, 610, 125);
    ui->editMarkdown->setGeometry(0, 293, 610, 131);
    setupDemoContent();

    setWindowIcon(QIcon(QStringLiteral(":/LumoMathQss/res/image/logo.ico")));
    ui->payCodeImageFrame->hide();

    loadDeploymentSettings();
    desktopSettings = DesktopSettings::load(DeploymentSettings::defaultFilePath());
    auto_login();
    setupWebView();
    setupWindowMenu();
    setupBackupDialog();
    setupHistory();
    setupCopyForms();
    setupPictureIntake();
    setupDesktop();
    show();
    webView->show();
}

MainWindow::~MainWindow()
{
    delete webView;
    delete ui;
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
        move(x() + p.x() - dragOrigin.x(), y() + p.y() - dragOrigin.y());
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

void MainWindow::showNotSignedInNotice()
{
    QMessageBox::information(
        this, tr("温馨提示"),
        tr("<p style='color:#000000;font-size:14px;padding:20px 0 5px 5px'>您还未登录，请先登录系统 </p>"));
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
    const QRect button = ui->winMenuBtn->geometry();
    windowMenu->exec(QPoint(x() + button.x() + button.width() - kWindowMenuLeftOffset,
                            y() + button.y() + button.height()));
}
