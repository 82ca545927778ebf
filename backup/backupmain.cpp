/*
 * Runs one backup as a console program, with the application object made first for the command's
 * event loop.
 */
#include "backup/backupcommand.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumomath-backup"));
    BackupCommand command;
    return command.exec(QCoreApplication::arguments());
}
