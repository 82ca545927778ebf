#ifndef LUMOMATH_BACKUPFAILURE_H
#define LUMOMATH_BACKUPFAILURE_H

#include <QCoreApplication>
#include <QString>

// Why a backup run stopped with an error: which kind, the file or folder concerned and the system's
// error number. The dialog shows message(); the command line adds details().
struct BackupFailure
{
    Q_DECLARE_TR_FUNCTIONS(BackupFailure)

public:
    enum Kind
    {
        None,
        SourceMissing,     // the source folder does not exist (or is no folder) when the run begins
        SourceUnreadable,  // the source folder exists but cannot be opened
        TargetUnavailable, // the target folder cannot be created or opened
        TargetWriteFailed, // writing into the target failed (full, read-only, I/O error, ...)
        FilesNotCopied,    // the target refused some files or folders; the run went on
    };

    Kind kind = None;
    QString path; // for FilesNotCopied the first one refused
    int error = 0;
    int files = 0; // for FilesNotCopied: how many

    bool isFailure() const { return kind != None; }
    QString message() const;
    // The message followed by the path and the system's reason, for logs of scheduled runs.
    QString details() const;
};

#endif
