#include "busyindicator.h"
#include "capturelauncher.h"
#include "mainwindow.h"
#include "portalscreenshot.h"
#include "recognitionpicture.h"
#include "recognitionresult.h"
#include "screenshot.h"
#include "serviceprotocol.h"
#include "ui_mainwindow.h"

#include <QJsonObject>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {

const char *const kSectionHeading = "<p><b style='color:#2C3E50;font-size:18px;'>[%1]</b></p>";
const char *const kDemoFormula = "x=\\frac{-b \\pm \\sqrt{b^{2}-4 a c}}{2 a}";

} // namespace

// Names may come from the service, so they are shown as text, never read as markup.
void MainWindow::appendResultSection(const QString &name, const QString &content)
{
    ui->editMarkdown->appendHtml(QString::fromLatin1(kSectionHeading).arg(name.toHtmlEscaped()));
    ui->editMarkdown->appendPlainText(content);
}

void MainWindow::setupDemoContent()
{
    const QPixmap demo(QStringLiteral(":/LumoMathQss/res/image/demo.png"));
    ui->label_pic->setPixmap(demo);
    ui->label_pic->resize(demo.size());

    const QString formula = QString::fromLatin1(kDemoFormula);
    appendResultSection(QStringLiteral("Markdown"), QLatin1Char('$') + formula + QStringLiteral("$\n"));
    appendResultSection(QStringLiteral("Latex"), formula);
}

void MainWindow::on_pushButton_clicked()
{
    // Minimises the window and waits until it is off the screen (at least 300 ms); then the overlay
    // opens, whose picture comes to receiveData. The window comes back if no overlay appears.
    if (!captureLauncher)
        captureLauncher = new CaptureLauncher(this, SLOT(receiveData(QPixmap)));
    if (PortalScreenshot::sessionNeedsPortal()) {
        // the overlay opens once the desktop portal has the picture
        captureLauncher->start([this] { startPortalCapture(); });
        return;
    }
    captureLauncher->start();
}

void MainWindow::openCaptureOverlay(std::unique_ptr<ScreenGrabber> grabber)
{
    if (!captureLauncher)
        captureLauncher = new CaptureLauncher(this, SLOT(receiveData(QPixmap)));
    captureLauncher->openOverlay(std::move(grabber));
}

void MainWindow::receiveData(QPixmap data)
{
    ui->label_pic->setPixmap(data);
    // On a HiDPI screen the picture holds more pixels than it covers; the label takes its logical size.
    ui->label_pic->resize(data.size() / data.devicePixelRatio());
}

void MainWindow::on_aiBtn_clicked()
{
    if (!signedIn) {
        showNotSignedInNotice();
        return;
    }
    if (!busyIndicator) {
        busyIndicator = new BusyIndicator(ui->aiBtn, QStringLiteral(":/LumoMathQss/res/image/loading.gif"),
                                          ui->mathPanel);
        busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
        busyIndicator->setGeometry(ui->aiBtn->geometry().right() + 9, ui->aiBtn->y(), 25, 25);
    }
    ui->aiBtn->setEnabled(false); // until an answer arrives, whichever it is

    // The label as it is drawn, picture centred in it, not the stored pixmap.
    sentPicture = ui->label_pic->grab(ui->label_pic->rect());
    // A capture of several screens, or a picture drawn at a high pixel density, may hold more than
    // the service takes: it goes scaled down rather than refused.
    const RecognitionPicture::Encoded picture = RecognitionPicture::encode(sentPicture.toImage());
    if (picture.tooManyPixels)
        showNotice(tr("图片超过 1600 万像素，已缩小后发送"));
    else if (picture.scaled)
        showNotice(tr("图片数据过大，已缩小后发送"));
    const QJsonObject body{{ServiceKey::email, accountEmail},
                           {ServiceKey::img, QString::fromLatin1(picture.png.toBase64())},
                           {ServiceKey::userId, accountUserId}};
    ui->editMarkdown->setPlainText(QStringLiteral("Loading..."));
    httpRequestPost(ServiceAction::Recognize, body);
}

void MainWindow::recognitionReply(const QJsonObject &reply, bool success)
{
    const RecognitionResult result = RecognitionResult::read(reply, success);
    ui->editMarkdown->setPlainText(QString());
    ui->aiBtn->setEnabled(true);
    lastFormula = result.recognized ? FormulaCopy(result.latex, result.mathml) : FormulaCopy();
    recordInHistory(result);
    if (!result.recognized) {
        ui->editMarkdown->appendPlainText(result.notice);
        return;
    }
    for (const RecognitionResult::Section &section : result.sections)
        appendResultSection(section.name, section.content);
    if (result.markdown)
        getMarkDownIamgeUrl(*result.markdown);
    ui->editMarkdown->verticalScrollBar()->setValue(0);
}
