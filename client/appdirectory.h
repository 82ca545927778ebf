#ifndef LUMOMATH_APPDIRECTORY_H
#define LUMOMATH_APPDIRECTORY_H

#include <QString>

// Where the program's settings files live. A portable copy (its executable's folder writable) keeps
// deployment.ini and config.ini beside the executable. An installed copy (folder not writable, e.g.
// /usr/bin) keeps config.ini in the per-user configuration folder and reads deployment.ini from beside
// the executable when it is there, else from the configuration folders (per-user first, then the
// system's).
class AppDirectory
{
public:
    // The executable's folder.
    static QString path();
    static QString filePath(const QString &fileName);

    // The executable's folder can be written to: settings stay beside it.
    static bool isPortable();

    // The folder config.ini lives in; it may not exist yet.
    static QString settingsPath();
    static QString configFilePath();
    static QString deploymentFilePath();
    // An installed copy with no deployment.ini in any of those places: it uses this user's own
    // service (LocalService), whose deployment.ini deploymentFilePath() names while it listens.
    static bool usesLocalService();

    // Lets a test give each run its own folder; the program itself never calls this.
    static void setPathForTests(const QString &path);
};

#endif
