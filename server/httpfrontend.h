#pragma once

#include <QString>

#include <memory>

namespace httplib {
class SSLServer;
}
class ServiceApi;
class ServicePages;
struct ServiceConfig;

// The HTTPS face of the service: routes requests to ServiceApi, bounds their size and time, and
// serves the web pages.
class HttpFrontEnd
{
public:
    // Bodies above this size are refused with status 413 before they are read.
    static constexpr size_t maxRequestBytes = 16 * 1024 * 1024;

    HttpFrontEnd(ServiceApi &api, ServicePages &pages);
    ~HttpFrontEnd();
    HttpFrontEnd(const HttpFrontEnd &) = delete;
    HttpFrontEnd &operator=(const HttpFrontEnd &) = delete;

    // Loads the certificate and binds the socket (port 0: a free one). Returns false with a reason.
    bool bind(const ServiceConfig &config, QString *error);
    int port() const { return boundPort; }
    // The base URL of the bound socket, "https://host:port/".
    QString baseUrl() const;
    // Serves until stop() is called from another thread.
    bool run();
    void stop();

private:
    void addRoutes();

    ServiceApi &api;
    ServicePages &pages;
    std::unique_ptr<httplib::SSLServer> server;
    QString host;
    int boundPort = 0;
};
