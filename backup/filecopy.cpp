#include "backup/filecopy.h"
#include "ui_filecopy.h"

#include "backup/engine/copyfilethread.h"
#include "backup/engine/progressthrottle.h"
#include "backup/engine/startrule.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QTextDocumentFragment>

namespace {
constexpr int kProgressIntervalMs = 50;
}

namespace {

// The notice is stepped down in size no further than this; below it Chinese text is hard to read.
constexpr qreal kMinNoticePointSize = 7.5;
constexpr qreal kNoticeStep = 0.5;

// The notice keeps its text and its box: a font too large for the box (the desktop's, or a large
// one) is stepped down until the text fits; what still does not fit is in the tooltip, whole.
void fitNotice(QLabel *notice)
{
    const int width = notice->contentsRect().width();
    const int height = notice->contentsRect().height();
    QFont font = notice->font();
    while (notice->heightForWidth(width) > height && font.pointSizeF() - kNoticeStep >= kMinNoticePointSize) {
        font.setPointSizeF(font.pointSizeF() - kNoticeStep);
        notice->setFont(font);
    }
    if (notice->heightForWidth(width) > height)
        notice->setToolTip(QTextDocumentFragment::fromHtml(notice->text()).toPlainText().trimmed());
}

} // namespace

FileCopy::FileCopy(QWidget *parent) : QDialog(parent), ui(new Ui::FileCopy)
{
    ui->setupUi(this);
    fitNotice(ui->labelInfo);

    ui->startBtn->setEnabled(false);
    ui->progressBar->hide();
    ui->label_4->hide();
    ui->msgLabel->hide();
    ui->label_5->hide();
    ui->label_6->hide();
    ui->label_7->hide();
    ui->labelInfo->setWordWrap(true);
    ui->labelInfo->setGeometry(20, 30, 590, 130);
    ui->labelInfo->setAlignment(Qt::AlignTop);

    setWindowFlags(Qt::WindowCloseButtonHint);
    setFixedSize(size());

    copyThread = new CopyFileThread();
    // The bar is redrawn at most 20 times a second; the engine still reports every file.
    auto *throttle = new ProgressThrottle(kProgressIntervalMs, this);
    connect(copyThread, &CopyFileThread::percentCopied, throttle, &ProgressThrottle::take,
            Qt::DirectConnection);
    connect(throttle, &ProgressThrottle::progress, this, &FileCopy::updateCopyProgress);
    connect(copyThread, &CopyFileThread::copyFinished, this, &FileCopy::copyFinishSlot);
    connect(copyThread, &CopyFileThread::errorOccurred, this, &FileCopy::error);
}

FileCopy::~FileCopy()
{
    delete copyThread; // stops a run in progress and waits for it
    delete ui;
}

void FileCopy::applyStartRule()
{
    ui->startBtn->setEnabled(StartRule::check(ui->orgFilePath->text(), ui->distFilePath->text()) ==
                             StartRule::Allowed);
}

QString FileCopy::chooseFolder()
{
    return QFileDialog::getExistingDirectory(this, tr("打开目录"), QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void FileCopy::on_orgChooseBtn_clicked()
{
    ui->orgFilePath->setText(chooseFolder());
    applyStartRule();
}

void FileCopy::on_distChooseBtn_clicked()
{
    ui->distFilePath->setText(chooseFolder());
    applyStartRule();
}

void FileCopy::on_startBtn_clicked()
{
    ui->orgFilePath->setEnabled(false);
    ui->distFilePath->setEnabled(false);
    ui->startBtn->setEnabled(false);
    copyThread->setPaths(ui->orgFilePath->text(), ui->distFilePath->text());
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->label_5->show();
    ui->label_6->hide();
    ui->msgLabel->clear();
    ui->msgLabel->hide();
    ui->label_4->hide();
    ui->label_7->hide();
    runFailed = false;
    copyThread->start(QThread::InheritPriority);
}

void FileCopy::updateCopyProgress(double percent, bool is_calc)
{
    ui->label_5->setVisible(is_calc);
    ui->label_6->setVisible(!is_calc);
    ui->progressBar->setValue(int(percent * 100));
}

void FileCopy::copyFinishSlot(int counter)
{
    ui->progressBar->setValue(100);
    ui->progressBar->hide();
    ui->orgFilePath->setEnabled(true);
    ui->distFilePath->setEnabled(true);
    applyStartRule();
    ui->msgLabel->setText(QString::number(counter));
    ui->msgLabel->setVisible(!runFailed);
    ui->label_4->setVisible(!runFailed);
    ui->label_5->hide();
    ui->label_6->hide();
}

void FileCopy::error()
{
    runFailed = true;
    ui->progressBar->setValue(100);
    ui->progressBar->hide();
    ui->orgFilePath->setEnabled(true);
    ui->distFilePath->setEnabled(true);
    applyStartRule();
    ui->msgLabel->hide();
    const QString message = copyThread->lastFailure().message();
    if (!message.isEmpty())
        showFailureLine(message);
    ui->label_7->show();
    ui->label_4->hide();
    ui->label_5->hide();
    ui->label_6->hide();
}

void FileCopy::showFailureLine(const QString &message)
{
    // A failure may name a long path; the line has room for one row of text.
    QLabel *line = ui->label_7;
    line->setText(line->fontMetrics().elidedText(message, Qt::ElideMiddle, line->contentsRect().width()));
    line->setToolTip(line->text() == message ? QString() : message);
}

void FileCopy::on_cancelBtn_clicked()
{
    ui->label_4->hide();
    ui->progressBar->hide();
    ui->msgLabel->hide();
    applyStartRule();
    copyThread->cancelCopy();
    close();
}

void FileCopy::closeEvent(QCloseEvent *event)
{
    ui->label_4->hide();
    ui->label_7->hide();
    ui->label_5->hide();
    ui->label_6->hide();
    ui->progressBar->hide();
    ui->msgLabel->hide();
    copyThread->cancelCopy();
    applyStartRule();
    event->accept();
}
