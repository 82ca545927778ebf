#include "startrule.h"

StartRule::Verdict StartRule::check(const QString &source, const QString &target)
{
    if (source.isEmpty())
        return SourceEmpty;
    if (target.isEmpty())
        return TargetEmpty;
    if (source == target)
        return SameFolder;
    if (source.startsWith(target))
        return SourceInTarget;
    if (target.startsWith(source))
        return TargetInSource;
    return Allowed;
}

QString StartRule::message(Verdict verdict)
{
    switch (verdict) {
    case Allowed:
        break;
    case SourceEmpty:
        return tr("没有指定需要备份的路径");
    case TargetEmpty:
        return tr("没有指定备份的目标路径");
    case SameFolder:
        return tr("需要备份的路径与备份的目标路径相同");
    case SourceInTarget:
        return tr("需要备份的路径位于备份的目标路径之内（或以它开头）");
    case TargetInSource:
        return tr("备份的目标路径位于需要备份的路径之内（或以它开头）");
    }
    return QString();
}
