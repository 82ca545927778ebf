#ifndef LUMOMATH_APPDIRECTORY_H
#define LUMOMATH_APPDIRECTORY_H

#include <QString>

// The folder beside the executable that holds deployment.ini and config.ini.
class AppDirectory
{
public:
    static QString path();
    static QString filePath(const QString &fileName);

    // Lets a test give each run its own folder; the program itself never calls this.
    static void setPathForTests(const QString &path);
};

#endif
