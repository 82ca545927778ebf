#pragma once

#include <QString>

#include <memory>

class ServicePages;

// The registration page over plain HTTP, on the loopback address only, so that the browser of the
// machine the service runs on shows it without a certificate warning: browsers treat
// http://127.0.0.1 as a secure origin. It serves register.html and its form post and nothing else
// (the API stays on HTTPS); a request that names another host than the bound address is refused, so
// that a page of another site cannot reach the form through a name resolving to 127.0.0.1. The form's
// own checks (its token, the Origin header, the attempts per address) apply as over HTTPS.
class RegistrationListener
{
public:
    explicit RegistrationListener(ServicePages &pages);
    ~RegistrationListener();
    RegistrationListener(const RegistrationListener &) = delete;
    RegistrationListener &operator=(const RegistrationListener &) = delete;

    // Binds 127.0.0.1:port (0: a free one) and starts serving on a thread of its own.
    bool start(int port, QString *error);
    void stop();
    // "http://127.0.0.1:port/".
    QString baseUrl() const;

    class Server;

private:
    ServicePages &pages;
    std::unique_ptr<Server> server;
};
