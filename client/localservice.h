#ifndef LUMOMATH_LOCALSERVICE_H
#define LUMOMATH_LOCALSERVICE_H

#include <QString>

// This user's own service on 127.0.0.1, for an installed copy whose settings name no other service.
// The program starts it (lumomath-service --user, beside the executable) when it is not running yet
// and holds a shared lock on its clients.lock while it lives; the service stops a while after no
// program holds it. The service makes its settings, certificates and accounts in the user's own
// folders and, while it listens, writes the deployment.ini that points the program at it.
// Linux only; elsewhere start() says so.
class LocalService
{
public:
    LocalService() = default;
    ~LocalService();
    LocalService(const LocalService &) = delete;
    LocalService &operator=(const LocalService &) = delete;

    // ~/.local/share/lumomath/service
    static QString stateFolder();
    static QString deploymentFilePath();

    // Finds the user's service running or starts program --user, and waits until it listens.
    // On failure returns false with the reason (the service log's last line when it said one).
    bool start(const QString &program, int timeoutMs, QString *error);

private:
    int clientLock = -1;
};

#endif
