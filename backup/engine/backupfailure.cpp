/*
 * Builds the text for a failed run in two layers: message() picks the sentence for the kind, and
 * details() appends the path and system reason where they are set.
 */
#include "backup/engine/backupfailure.h"

#include <system_error>

QString BackupFailure::message() const
{
    switch (kind) {
    // No failure falls through to the empty string below.
    case None:
        break;
    case SourceMissing:
        return tr("备份错误，需要备份的路径不存在");
    case SourceUnreadable:
        return tr("备份错误，需要备份的路径无法读取");
    case TargetUnavailable:
    case TargetWriteFailed:
        return tr("备份错误，请检查存储空间");
    case FilesNotCopied:
        return tr("备份错误，%1 个文件或文件夹未能复制到备份的目标路径").arg(files);
    }
    return QString();
}

QString BackupFailure::details() const
{
    QString text = message();
    if (!path.isEmpty())
        text += QStringLiteral(": ") + path;
    // Zero means no system error, so no reason is added.
    if (error != 0)
        text += QStringLiteral(" (") + QString::fromStdString(std::system_category().message(error)) +
                QLatin1Char(')');
    return text;
}
