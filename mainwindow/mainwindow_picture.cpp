#include "answer/pictureintake.h"
#include "mainwindow/mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>

// Ctrl+V anywhere in the window (edit fields keep their own paste) and drops on the picture area
// put a picture into label_pic exactly as a confirmed capture does.
void MainWindow::setupPictureIntake()
{
    auto *paste = new QAction(tr("粘贴图片"), this);
    paste->setObjectName(QStringLiteral("pastePictureAction"));
    paste->setShortcut(QKeySequence::Paste);
    paste->setShortcutContext(Qt::WindowShortcut);
    addAction(paste);
    connect(paste, &QAction::triggered, this, &MainWindow::pastePicture);

    // The result box pastes text; with only a picture on the clipboard, Ctrl+V there takes the picture.
    ui->editMarkdown->installEventFilter(this);

    QWidget *pictureArea = ui->scrollAreaImage->viewport();
    pictureArea->setAcceptDrops(true);
    pictureArea->installEventFilter(this);
}

void MainWindow::pastePicture()
{
    const PictureIntake::Result result =
        PictureIntake::fromMimeData(QGuiApplication::clipboard()->mimeData());
    takePicture(result.refusal, result.picture);
}

bool MainWindow::takePicture(const QString &refusal, const QImage &picture)
{
    if (picture.isNull()) {
        showNotice(refusal);
        return false;
    }
    receiveData(QPixmap::fromImage(picture));
    return true;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->editMarkdown && event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
        const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
        if (clipboard && !clipboard->hasText() && (clipboard->hasImage() || clipboard->hasUrls())) {
            event->ignore(); // left to the window's paste action
            return true;
        }
    }
    if (watched != ui->scrollAreaImage->viewport())
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Anything is let in, so that a drop of something else gets its notice.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const PictureIntake::Result result = PictureIntake::fromMimeData(drop->mimeData());
        if (result.accepted())
            drop->acceptProposedAction();
        else
            drop->ignore();
        takePicture(result.refusal, result.picture);
        return true;
    }
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

void MainWindow::showNotice(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, tr("温馨提示"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("noticeBox"));
    box->setTextFormat(Qt::PlainText); // may carry file names
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal); // a drop or a shortcut returns at once; the window stays usable
    box->show();
}
