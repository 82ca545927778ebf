#include "mainwindow.h"
#include "screenshot.h"
#include "ui_mainwindow.h"

#include <QPlainTextEdit>
#include <QThread>

namespace {

const char *const kSectionHeading = "<p><b style='color:#2C3E50;font-size:18px;'>[%1]</b></p>";
const char *const kDemoFormula = "x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}";

// A result section: the bracketed bold heading, then the content as plain text.
void appendSection(QPlainTextEdit *box, const QString &name, const QString &content)
{
    box->appendHtml(QString::fromLatin1(kSectionHeading).arg(name));
    box->appendPlainText(content);
}

} // namespace

void MainWindow::setupDemoContent()
{
    const QPixmap demo(QStringLiteral(":/LumoMathQss/res/image/demo.png"));
    ui->label_pic->setPixmap(demo);
    ui->label_pic->resize(demo.size());

    const QString formula = QString::fromLatin1(kDemoFormula);
    appendSection(ui->editMarkdown, QStringLiteral("Markdown"),
                  QLatin1Char('$') + formula + QStringLiteral("$\n"));
    appendSection(ui->editMarkdown, QStringLiteral("Latex"), formula);
}

void MainWindow::on_pushButton_clicked()
{
    showMinimized();
    QThread::msleep(300); // let the window get out of the way before the desktop is grabbed
    auto *shot = new ScreenShot(nullptr);
    shot->setAttribute(Qt::WA_DeleteOnClose); // one overlay per capture, gone once it has closed
    connect(shot, SIGNAL(sendData(QPixmap)), this, SLOT(receiveData(QPixmap)));
    ScreenShot::SetOwnerWindow(this);
    shot->show();
}

void MainWindow::receiveData(QPixmap data)
{
    ui->label_pic->setPixmap(data);
    // On a HiDPI screen the picture holds more pixels than it covers; the label takes its logical size.
    ui->label_pic->resize(data.size() / data.devicePixelRatio());
}
