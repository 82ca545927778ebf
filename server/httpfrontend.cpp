#include "httpfrontend.h"

#include "serviceapi.h"
#include "serviceconfig.h"

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdio>

namespace {

const char *const jsonType = "application/json;charset=UTF-8";
const char *const htmlType = "text/html;charset=UTF-8";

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

QString param(const httplib::Request &request, const char *name)
{
    return QString::fromUtf8(request.get_param_value(name).c_str());
}

void setHtml(httplib::Response &response, const QByteArray &html)
{
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(toStd(html), htmlType);
}

QByteArray registrationResult(const ServiceApi::Registration &result)
{
    const QString title = result.created ? QStringLiteral("注册成功") : QStringLiteral("注册未完成");
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{font-family:sans-serif;background:#f4f6f8;color:#2c3e50}"
               "main{max-width:420px;margin:60px auto;background:#fff;padding:24px 32px;"
               "border-radius:8px}</style></head><body><main><h1>%1</h1><p>%2</p>"
               "<p><a href=\"register.html\">%3</a></p></main></body></html>")
        .arg(title, result.message.toHtmlEscaped(),
             result.created ? QStringLiteral("再注册一个账号") : QStringLiteral("返回修改"))
        .toUtf8();
}

} // namespace

HttpFrontEnd::HttpFrontEnd(ServiceApi &api) : api(api) {}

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
    Q_INIT_RESOURCE(www);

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
    const auto page = [](const httplib::Request &, httplib::Response &response) {
        QFile file(QStringLiteral(":/www/register.html"));
        file.open(QIODevice::ReadOnly);
        setHtml(response, file.readAll());
    };
    server->Get("/", page);
    server->Get("/register.html", page);
    server->Post("/register", [this](const httplib::Request &request, httplib::Response &response) {
        const ServiceApi::Registration result =
            api.registerAccount(param(request, "account"), param(request, "name"), param(request, "email"),
                                param(request, "password"), param(request, "password2"));
        if (!result.created)
            response.status = 400;
        setHtml(response, registrationResult(result));
    });
}
