#ifndef LUMOMATH_STARTRULE_H
#define LUMOMATH_STARTRULE_H

#include <QCoreApplication>
#include <QString>

// Whether a backup of one folder into another may start: both given, not the same folder, and
// neither inside the other. The paths are compared case-sensitively by whole components after
// cleaning ("a/b/" is "a/b"), so a sibling whose name merely extends the other's ("Documents" and
// "Documents-backup") is allowed.
class StartRule
{
    Q_DECLARE_TR_FUNCTIONS(StartRule)

public:
    enum Verdict
    {
        Allowed,
        SourceEmpty,
        TargetEmpty,
        SameFolder,
        SourceInTarget,
        TargetInSource,
    };

    static Verdict check(const QString &source, const QString &target);
    static QString message(Verdict verdict);
};

#endif
