#ifndef LUMOMATH_FILECOPY_H
#define LUMOMATH_FILECOPY_H

#include <QDialog>

class CopyFileThread;
class QCloseEvent;

namespace Ui {
class FileCopy;
}

// The backup window: the user picks a source and a target folder, starts a run of the engine and
// follows its counting and copying progress, then sees the number of files covered or the error.
// Closing or cancelling stops a run; Escape only hides the window and lets the run go on.
class FileCopy : public QDialog
{
    Q_OBJECT

public:
    explicit FileCopy(QWidget *parent = nullptr);
    ~FileCopy() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void updateCopyProgress(double percent, bool is_calc);
    void copyFinishSlot(int counter);
    void error();
    // The red line under the fields: elided to its one line, the whole text as its tooltip.
    void showFailureLine(const QString &message);
    void on_orgChooseBtn_clicked();
    void on_distChooseBtn_clicked();
    void on_startBtn_clicked();
    void on_cancelBtn_clicked();

private:
    void applyStartRule();
    QString chooseFolder();

    Ui::FileCopy *ui;
    CopyFileThread *copyThread;
    bool runFailed = false; // the error line stays alone when the run's finish follows it
};

#endif
