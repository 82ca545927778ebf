#pragma once

#include <QString>

#include <memory>

class ServiceApi;
class ServicePages;
struct ServiceConfig;

// The HTTPS face of the service. Event-driven: a connection that waits or trickles costs a socket,
// not a thread. It reads each request within the configured limits (connections in all and per
// client address, header size and count, body size, one deadline per request), refuses what is
// beyond them with a plain 408, 413, 431 or 503 (400 or 501 for a body it cannot frame for sure),
// hands each call to the work pool of its kind and writes one log line per request to stderr.
class HttpFrontEnd
{
public:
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

    class Server;

private:
    ServiceApi &api;
    ServicePages &pages;
    std::unique_ptr<Server> server;
    QString host;
    int boundPort = 0;
};
