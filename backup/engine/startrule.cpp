/*
 * Judges a source and a target folder purely by their text, without touching the disk, so links
 * are not resolved. The first rule that matches gives the verdict, and message() turns it into
 * translated text, empty for an allowed pair.
 */
#include "backup/engine/startrule.h"

#include <QDir>

namespace {

// Whether folder inner lies below folder outer, both cleaned: compared by whole path components,
// so "Documents-backup" is not inside "Documents".
bool isInside(const QString &inner, const QString &outer)
{
    // The root folder "/" already ends in a slash; with a second one the prefix would be "//" and
    // "/home" would not be found inside it.
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix);
}

} // namespace

StartRule::Verdict StartRule::check(const QString &source, const QString &target)
{
    if (source.isEmpty())
        return SourceEmpty;
    if (target.isEmpty())
        return TargetEmpty;
    const QString s = QDir::cleanPath(QDir::fromNativeSeparators(source));
    const QString t = QDir::cleanPath(QDir::fromNativeSeparators(target));
    if (s == t)
        return SameFolder;
    if (isInside(s, t))
        return SourceInTarget;
    if (isInside(t, s))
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
        return tr("需要备份的路径位于备份的目标路径之内");
    case TargetInSource:
        return tr("备份的目标路径位于需要备份的路径之内");
    }
    return QString();
}
