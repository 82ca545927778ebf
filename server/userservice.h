#pragma once

#include <QString>

struct ServiceConfig;

// The service a desktop user gets when no settings name another one: its settings in
// ~/.config/lumomath/service.ini, its certificates, accounts and log in ~/.local/share/lumomath/service/
// (folders 0700, files 0600), made with fresh random secrets on first use. One runs per user (a lock
// in the state folder); it serves while a LumoMath window holds its shared lock on clients.lock and
// stops a while after the last one is gone. While it listens, the state folder holds the client's
// deployment.ini for its addresses.
class UserService
{
public:
    UserService() = default;
    ~UserService();
    UserService(const UserService &) = delete;
    UserService &operator=(const UserService &) = delete;

    static QString settingsFile();
    static QString stateFolder();
    static QString deploymentFile();
    static QString clientLockFile();

    // Makes the folders, the certificates and the settings when missing, and renews a server
    // certificate that is about to end.
    static bool prepare(QString *error);

    // Takes this user's service lock; false when another service of this user holds it.
    bool lock(QString *error);
    // Writes the client's deployment.ini for the bound addresses.
    bool publish(const QString &serviceBaseUrl, const QString &webSiteBaseUrl, const ServiceConfig &config,
                 QString *error) const;
    // Removes it: the service is about to stop, or a stale one was left behind.
    void withdraw() const;
    // True while a LumoMath window holds the shared client lock.
    static bool clientsPresent();

private:
    int lockDescriptor = -1;
};
