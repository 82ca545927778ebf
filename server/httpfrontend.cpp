#include "httpfrontend.h"

#include "serviceapi.h"
#include "serviceconfig.h"
#include "servicepages.h"

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdio>

namespace {

const char *const jsonType = "application/json;charset=UTF-8";

std::string toStd(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString header(const httplib::Request &request, const char *name)
{
    return QString::fromUtf8(request.get_header_value(name).c_str());
}

ServiceApi::Request toApiRequest(const httplib::Request &request)
{
    ServiceApi::Request call;
    if (request.has_header("action"))
        call.action = QByteArray::fromStdString(request.get_header_value("action"));
    call.token = header(request, "token");
    call.userId = header(request, "userid");
    call.email = header(request, "email");
    call.body = QByteArray::fromStdString(request.body);
    return call;
}

ServicePages::Request toPageRequest(const httplib::Request &request)
{
    ServicePages::Request page;
    page.method = QByteArray::fromStdString(request.method);
    page.path = QString::fromStdString(request.path);
    page.origin = QByteArray::fromStdString(request.get_header_value("Origin"));
    page.host = QByteArray::fromStdString(request.get_header_value("Host"));
    page.contentType = QByteArray::fromStdString(request.get_header_value("Content-Type"));
    page.body = QByteArray::fromStdString(request.body);
    page.clientAddress = QString::fromStdString(request.remote_addr);
    return page;
}

} // namespace

HttpFrontEnd::HttpFrontEnd(ServiceApi &api, ServicePages &pages) : api(api), pages(pages) {}

HttpFrontEnd::~HttpFrontEnd() = default;

bool HttpFrontEnd::bind(const ServiceConfig &config, QString *error)
{
    server = std::make_unique<httplib::SSLServer>(QFile::encodeName(config.certificate).constData(),
                                                  QFile::encodeName(config.privateKey).constData());
    if (!server->is_valid()) {
        *error = QStringLiteral("cannot load the certificate %1 with the key %2")
                     .arg(config.certificate, config.privateKey);
        return false;
    }
    SSL_CTX_set_min_proto_version(server->ssl_context(), TLS1_2_VERSION);
    // Without the library's SO_REUSEPORT, so a second service cannot share a port that is in use.
    server->set_socket_options([](socket_t socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    });
    server->set_payload_max_length(maxRequestBytes);
    server->set_read_timeout(15, 0);
    server->set_write_timeout(15, 0);
    server->set_logger([](const httplib::Request &request, const httplib::Response &response) {
        std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    });
    server->set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
            response.status = 500;
            response.set_content("{\"success\":false,\"msg\":\"服务器内部错误\"}", jsonType);
        });
    addRoutes();

    host = config.address;
    const std::string address = host.toStdString();
    if (config.port == 0)
        boundPort = server->bind_to_any_port(address);
    else if (server->bind_to_port(address, config.port))
        boundPort = config.port;
    if (boundPort <= 0) {
        *error = QStringLiteral("cannot listen on %1 port %2").arg(host).arg(config.port);
        boundPort = 0;
        return false;
    }
    return true;
}

QString HttpFrontEnd::baseUrl() const
{
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("https://%1:%2/").arg(shownHost).arg(boundPort);
}

bool HttpFrontEnd::run()
{
    return server->listen_after_bind();
}

void HttpFrontEnd::stop()
{
    if (server)
        server->stop();
}

void HttpFrontEnd::addRoutes()
{
    server->Post("/mathocr/api", [this](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject reply = api.api(toApiRequest(request));
        response.set_content(toStd(QJsonDocument(reply).toJson(QJsonDocument::Compact)), jsonType);
    });
    server->Post("/mathocr/pay", [this](const httplib::Request &request, httplib::Response &response) {
        const ServiceApi::Picture picture = api.payCode(toApiRequest(request));
        response.status = picture.status;
        response.set_content(toStd(picture.body), picture.contentType.constData());
    });
    server->Get(R"(/mathocr/avatar/([0-9a-f]{32})\.png)",
                [this](const httplib::Request &request, httplib::Response &response) {
                    const QByteArray png = api.avatar(QString::fromStdString(request.matches[1]));
                    if (png.isEmpty()) {
                        response.status = 404;
                        return;
                    }
                    response.set_header("Cache-Control", "max-age=3600");
                    response.set_content(toStd(png), "image/png");
                });
    const auto page = [this](const httplib::Request &request, httplib::Response &response) {
        const ServicePages::Reply reply = pages.handle(toPageRequest(request));
        response.status = reply.status;
        for (const auto &header : reply.headers)
            response.set_header(header.first.toStdString(), header.second.toStdString());
        response.set_content(toStd(reply.body), reply.contentType.constData());
    };
    for (const char *path : {"/", "/register.html", "/register", R"(/mathocr/order/[0-9a-f]{32})"}) {
        server->Get(path, page);
        server->Post(path, page);
    }
}
