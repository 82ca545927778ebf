/*
 * Serves the registration page over plain HTTP on the loopback address, from one background
 * thread. RegistrationListener::start binds on the caller's thread, so errors come back at once,
 * and then starts the thread. Each accepted socket becomes a Connection that reads one request,
 * has Server::answer pass it to ServicePages, logs it, writes the response and closes. Because all
 * handlers share that thread, the connection count and the pages call need no lock here, but a
 * slow answer delays the other connections.
 */
#include "server/registrationlistener.h"

#include "server/requestlog.h"
#include "server/servicepages.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// One person's browser uses this listener: a few connections, small forms, quick requests.
constexpr int maxConnections = 16;
// Both limits are set on the parser, which fails the read as soon as one is passed; onRead turns
// that into a 431 or 413 answer.
constexpr std::uint32_t maxHeaderBytes = 8192;
constexpr std::uint64_t maxBodyBytes = 65536;
constexpr auto requestTime = std::chrono::seconds(10);

// Copies the bytes, so the result stays valid after the request behind VIEW is gone.
QByteArray bytesOf(beast::string_view view)
{
    return QByteArray(view.data(), int(view.size()));
}

} // namespace

class RegistrationListener::Server
{
public:
    explicit Server(ServicePages &pages) : pages(pages), acceptor(io) {}

    ~Server() { stop(); }

    // Opens the socket step by step, skipping the rest after the first failure, and reports that
    // one in ERROR. Only this machine can connect, as the address is loopback.
    bool bind(int port, QString *error)
    {
        boost::system::error_code failure;
        const tcp::endpoint endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
        acceptor.open(endpoint.protocol(), failure);
        if (!failure)
            acceptor.set_option(net::socket_base::reuse_address(true), failure);
        if (!failure)
            acceptor.bind(endpoint, failure);
        if (!failure)
            acceptor.listen(net::socket_base::max_listen_connections, failure);
        if (failure) {
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1 for the registration page: %2")
                         .arg(port)
                         .arg(QString::fromStdString(failure.message()));
            return false;
        }
        // Read back from the socket because port 0 lets the system choose one; answer and baseUrl
        // need the real number.
        boundPort = acceptor.local_endpoint().port();
        return true;
    }

    void run()
    {
        // Queued before the thread starts: io.run returns at once when there is nothing to wait
        // for.
        accept();
        thread = std::thread([this] { io.run(); });
    }

    // Lets a handler that is running finish, then joins the thread. A second call does nothing. It
    // must not be called from the listener's own thread, which cannot join itself.
    void stop()
    {
        io.stop();
        if (thread.joinable())
            thread.join();
    }

    int port() const { return boundPort; }

    // The answer to one request; everything runs on the listener's one thread.
    http::response<http::string_body> answer(const http::request<http::string_body> &request,
                                             const QByteArray &clientAddress)
    {
        const QByteArray target = bytesOf(request.target());
        // Cuts off the query, so "/register?a=1" is matched as "/register".
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        const QByteArray host = bytesOf(request[http::field::host]);
        const QByteArray port = QByteArray::number(boundPort);
        http::response<http::string_body> response;
        response.version(11);
        // One request for each connection: the client is told that it will be closed.
        response.keep_alive(false);
        // The browser must have addressed this listener by its loopback name and port. A request
        // that arrives under any other host name gets status 421 and never reaches the pages.
        if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
            response.result(http::status::misdirected_request);
            response.set(http::field::content_type, "text/plain; charset=utf-8");
            response.body() = "This address serves only http://127.0.0.1:" + port.toStdString() + "/\n";
        } else if (path != "/" && path != "/register.html" && path != "/register") {
            response.result(http::status::not_found);
            response.set(http::field::content_type, "text/plain; charset=utf-8");
            response.body() = "Not found\n";
        } else {
            ServicePages::Request page;
            page.method = bytesOf(request.method_string());
            page.path = QString::fromLatin1(path);
            page.origin = bytesOf(request[http::field::origin]);
            page.host = host;
            page.scheme = "http";
            page.contentType = bytesOf(request[http::field::content_type]);
            page.body = QByteArray::fromStdString(request.body());
            page.clientAddress = QString::fromLatin1(clientAddress);
            ServicePages::Reply reply = pages.handle(page);
            // The costly rest of a registration (hashing the password) runs here: this listener serves
            // one person's browser, and the password hasher takes one hash at a time in any case.
            if (reply.rest)
                reply = reply.rest();
            response.result(static_cast<unsigned>(reply.status));
            response.set(http::field::content_type, reply.contentType.toStdString());
            for (const auto &header : reply.headers)
                response.set(header.first.toStdString(), header.second.toStdString());
            response.body() = reply.body.toStdString();
        }
        // Sets Content-Length from the body, so it has to come after the body is final.
        response.prepare_payload();
        return response;
    }

    // Declared before io, so it outlives it: handlers still pending are destroyed with io, and the
    // Connections they hold count themselves out here.
    int open = 0; // connections now served

private:
    class Connection;

    void accept();

    ServicePages &pages;
    net::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    int boundPort = 0;
};

// Serves one request. No one keeps a list of connections: each pending operation holds a shared
// pointer to its Connection, which goes away, and closes its socket, when no operation is left.
class RegistrationListener::Server::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(Server &server, tcp::socket socket) : server(server), stream(std::move(socket))
    {
        ++server.open;
        // The client may have gone already; the error is ignored and the address is then the
        // unspecified one, 0.0.0.0.
        boost::system::error_code ignored;
        clientAddress =
            QByteArray::fromStdString(stream.socket().remote_endpoint(ignored).address().to_string());
    }

    ~Connection() { --server.open; }

    // Must be called on an object already owned by a shared_ptr, as shared_from_this needs one, so
    // it cannot be part of the constructor.
    void start()
    {
        started = std::chrono::steady_clock::now();
        parser.emplace();
        parser->header_limit(maxHeaderBytes);
        parser->body_limit(maxBodyBytes);
        // One deadline for reading and writing, as it is not renewed before the response is sent.
        stream.expires_after(requestTime);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](boost::system::error_code failure, std::size_t) {
                             self->onRead(failure);
                         });
    }

private:
    // Answers a complete or an oversized request; after other failures it returns, which drops the
    // last reference and closes the socket.
    void onRead(boost::system::error_code failure)
    {
        if (failure) {
            const bool tooLarge = failure == http::error::header_limit || failure == http::error::body_limit;
            if (!tooLarge)
                return; // closed or timed out: nothing to answer
            response.result(failure == http::error::body_limit
                                ? http::status::payload_too_large
                                : http::status::request_header_fields_too_large);
            response.version(11);
            response.keep_alive(false);
            response.prepare_payload();
        } else {
            response = server.answer(parser->get(), clientAddress);
        }
        // Covers reading the request and making the answer, but not sending it.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // After a failed read the method and target may be incomplete, so the log shows dashes
        // instead.
        RequestLog::write(RequestLog::line(
            clientAddress, failure ? QByteArray("-") : bytesOf(parser->get().method_string()),
            failure ? QByteArray("-") : RequestLog::shownTarget(bytesOf(parser->get().target())),
            int(response.result_int()), elapsed));
        // The write uses the response until it completes, which is why it is a member and not a
        // local.
        http::async_write(stream, response,
                          [self = shared_from_this()](boost::system::error_code, std::size_t) {
                              boost::system::error_code ignored;
                              self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                          });
    }

    Server &server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> response;
    QByteArray clientAddress;
    std::chrono::steady_clock::time_point started;
};

// Waits for one connection and then queues itself again, so accepting goes on after a single
// failure. Only an aborted wait, as when the acceptor closes, ends the chain.
void RegistrationListener::Server::accept()
{
    acceptor.async_accept([this](boost::system::error_code failure, tcp::socket socket) {
        if (failure == net::error::operation_aborted)
            return;
        // Beyond the bound the socket is closed as it goes out of scope.
        if (!failure && open < maxConnections)
            std::make_shared<Connection>(*this, std::move(socket))->start();
        accept();
    });
}

RegistrationListener::RegistrationListener(ServicePages &pages) : pages(pages) {}

// Defined here, where Server is complete; destroying it stops the thread.
RegistrationListener::~RegistrationListener() = default;

// Keeps the server only once it is bound. After a failed start there is none, so stop does nothing
// and baseUrl is empty.
bool RegistrationListener::start(int port, QString *error)
{
    auto created = std::make_unique<Server>(pages);
    if (!created->bind(port, error))
        return false;
    server = std::move(created);
    server->run();
    return true;
}

// The stopped server is kept, so baseUrl still gives its address afterwards.
void RegistrationListener::stop()
{
    if (server)
        server->stop();
}

QString RegistrationListener::baseUrl() const
{
    return server ? QStringLiteral("http://127.0.0.1:%1/").arg(server->port()) : QString();
}
