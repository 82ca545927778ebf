#ifndef LUMOMATH_STARTRULE_H
#define LUMOMATH_STARTRULE_H

#include <QCoreApplication>
#include <QString>

// Whether a backup of one folder into another may start. The folders are compared as plain,
// case-sensitive texts: a folder whose path begins with the other's (also a sibling whose name
// merely extends the other's) counts as nested.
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
