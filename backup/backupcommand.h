#ifndef LUMOMATH_BACKUPCOMMAND_H
#define LUMOMATH_BACKUPCOMMAND_H

#include "backup/engine/copyfilethread.h"

#include <QEventLoop>
#include <QObject>
#include <QStringList>

// `lumomath-backup SOURCE TARGET`: one run of the backup engine for scheduled backups. Shows
// progress when standard error is a terminal and prints the final count. SIGINT and SIGTERM (on
// Windows Ctrl+C, Ctrl+Break and closing the console) stop the run at its next step.
class BackupCommand : public QObject
{
    Q_OBJECT

public:
    enum ExitStatus
    {
        Done = 0,
        Failed = 1,
        BadArguments = 2
    };

    // Runs the command for the program's arguments (the program name first). Returns the exit
    // status: Done, Failed, BadArguments, or 128 + the signal that stopped the run.
    int exec(const QStringList &arguments);

private slots:
    void showProgress(double percent, bool is_calc);
    void runFailed();
    void runFinished(int counter);

private:
    bool parse(const QStringList &arguments, QString *source, QString *target);
    void clearProgressLine();

    CopyFileThread engine;
    QEventLoop loop;
    bool drawProgress = false;
    bool progressShown = false;
    bool failed = false;
    int status = Done;
};

#endif
