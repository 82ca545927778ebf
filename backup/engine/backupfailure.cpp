#include "backupfailure.h"

#include <cstring>

QString BackupFailure::message() const
{
    switch (kind) {
    case None:
        break;
    case SourceMissing:
        return tr("备份错误，需要备份的路径不存在");
    case SourceUnreadable:
        return tr("备份错误，需要备份的路径无法读取");
    case TargetUnavailable:
    case TargetWriteFailed:
        return tr("备份错误，请检查存储空间");
    }
    return QString();
}

QString BackupFailure::details() const
{
    QString text = message();
    if (!path.isEmpty())
        text += QStringLiteral(": ") + path;
    if (error != 0)
        text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
    return text;
}
