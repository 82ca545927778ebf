/*
 * Finds files beside the executable, unless a test has stored another folder in the one static
 * path that each lookup checks first.
 */
#include "appdirectory.h"

#include <QCoreApplication>

namespace {

QString &testPath()
{
    static QString path;
    return path;
}

} // namespace

QString AppDirectory::path()
{
    return testPath().isEmpty() ? QCoreApplication::applicationDirPath() : testPath();
}

QString AppDirectory::filePath(const QString &fileName)
{
    return path() + QLatin1Char('/') + fileName;
}

void AppDirectory::setPathForTests(const QString &path)
{
    testPath() = path;
}
