#include "server/httpfrontend.h"

#include "protocol/serviceprotocol.h"
#include "server/requestlog.h"
#include "server/serviceconfig.h"
#include "server/servicerouter.h"
#include "server/workpool.h"

#include <QFile>

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Connections refused with 503 are still answered, but only this many at once; beyond that they are
// closed unanswered so that a flood cannot make the refusals themselves expensive.
constexpr int maxRefusingConnections = 64;
// After a refusal the rest of the request is read and dropped for this long, so that the client
// sees the answer rather than a reset.
constexpr auto lingerTime = std::chrono::seconds(2);
// How long a connection that is only to be refused may take to send its request.
constexpr auto refusalTime = std::chrono::seconds(5);
// TLS 1.2 suites: forward-secret key exchange and authenticated encryption only. TLS 1.3 suites
// are all of that kind and keep OpenSSL's defaults.
constexpr const char *tls12Suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Bytes of request bodies held in memory by all connections together.
class BodyBudget
{
public:
    explicit BodyBudget(qint64 limit) : limit(limit) {}

    bool take(qint64 bytes)
    {
        qint64 used = inUse.load();
        do {
            if (used + bytes > limit)
                return false;
        } while (!inUse.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void give(qint64 bytes) { inUse -= bytes; }

private:
    const qint64 limit;
    std::atomic<qint64> inUse{0};
};

// One body's share of the budget, given back when dropped.
class BodyShare
{
public:
    BodyShare() = default;
    BodyShare(BodyShare &&other) noexcept : budget(other.budget), held(std::exchange(other.held, 0)) {}
    BodyShare &operator=(BodyShare &&other) noexcept
    {
        if (this != &other) {
            reset();
            budget = other.budget;
            held = std::exchange(other.held, 0);
        }
        return *this;
    }
    ~BodyShare() { reset(); }

    void setBudget(BodyBudget *newBudget) { budget = newBudget; }
    bool growTo(qint64 bytes)
    {
        if (bytes <= held)
            return true;
        if (!budget || !budget->take(bytes - held))
            return false;
        held = bytes;
        return true;
    }
    void reset()
    {
        if (budget && held)
            budget->give(held);
        held = 0;
    }

private:
    BodyBudget *budget = nullptr;
    qint64 held = 0;
};

// A request body whose memory is paid for from the BodyBudget before it is allocated: a body that
// finds the budget spent fails with no_buffer_space instead of growing.
struct BudgetedBody
{
    struct value_type
    {
        QByteArray bytes;
        BodyShare share;
        qint64 cap = 0; // the body limit: growth beyond it is never reserved
    };

    static std::uint64_t size(const value_type &body) { return std::uint64_t(body.bytes.size()); }

    class reader
    {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &body) : body(body)
        {}

        void init(const boost::optional<std::uint64_t> &length, beast::error_code &ec)
        {
            ec = {};
            if (length && !reserve(qint64(*length)))
                ec = net::error::no_buffer_space;
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &buffers, beast::error_code &ec)
        {
            const auto count = net::buffer_size(buffers);
            const qint64 size = body.bytes.size();
            if (size + qint64(count) > body.bytes.capacity() &&
                !reserve(
                    std::max(size + qint64(count), std::min(qint64(body.bytes.capacity()) * 2, body.cap)))) {
                ec = net::error::no_buffer_space;
                return 0;
            }
            ec = {};
            body.bytes.resize(int(size + qint64(count)));
            return net::buffer_copy(net::buffer(body.bytes.data() + size, count), buffers);
        }

        void finish(beast::error_code &ec) { ec = {}; }

    private:
        bool reserve(qint64 bytes)
        {
            if (bytes > std::numeric_limits<int>::max() - 1 || !body.share.growTo(bytes))
                return false;
            body.bytes.reserve(int(bytes));
            return true;
        }

        value_type &body;
    };
};

using RequestParser = http::request_parser<BudgetedBody>;
using Response = http::response<http::string_body>;

const char *reasonText(int status)
{
    switch (status) {
    case 400:
        return "Bad Request\n";
    case 408:
        return "Request Timeout\n";
    case 413:
        return "Content Too Large\n";
    case 431:
        return "Request Header Fields Too Large\n";
    case 501:
        return "Not Implemented\n";
    case 503:
        return "Service Unavailable\n";
    default:
        return "Error\n";
    }
}

bool isQuietEnd(const beast::error_code &ec)
{
    return ec == http::error::end_of_stream || ec == net::error::eof || ec == ssl::error::stream_truncated ||
           ec == net::error::connection_reset || ec == net::error::broken_pipe;
}

// Where the header ends (just past its blank line) in BYTES, or 0 while it is incomplete.
std::size_t headerEnd(std::string_view bytes)
{
    const std::size_t at = bytes.find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : at + 4;
}

// Whether a header line continues the one before it (obsolete line folding): a line that starts
// with a space or a tab.
bool hasFoldedLine(std::string_view header)
{
    for (std::size_t at = header.find("\r\n"); at != std::string_view::npos && at + 2 < header.size();
         at = header.find("\r\n", at + 2)) {
        if (header[at + 2] == ' ' || header[at + 2] == '\t')
            return true;
    }
    return false;
}

// The status for a request's Transfer-Encoding: 0 when the body is framed by chunked alone (or
// there is no such field), 400 when its length cannot be known, 501 for a coding the service
// cannot undo. Anything else would leave the end of the body, and so the start of the next
// request, to a guess.
template <class Fields> int transferCodingStatus(const Fields &fields)
{
    bool present = false;
    std::vector<std::string> codings;
    for (const auto &field : fields) {
        if (field.name() != http::field::transfer_encoding)
            continue;
        present = true;
        for (const auto coding : http::token_list(field.value()))
            codings.emplace_back(coding);
    }
    if (!present)
        return 0;
    if (codings.empty() || fields.count(http::field::content_length) > 0 ||
        !beast::iequals(codings.back(), "chunked"))
        return 400;
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (beast::iequals(codings[i], "chunked"))
            return 400;
    }
    return codings.size() == 1 ? 0 : 501;
}

// Each connection takes a descriptor: lift the soft limit as far as the configured connections need.
void raiseDescriptorLimit(int connections)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted =
        std::min<rlim_t>(limit.rlim_max, rlim_t(connections) + maxRefusingConnections + 256);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

class Session;

class HttpFrontEnd::Server
{
public:
    Server(ServiceApi &api, ServicePages &pages, const FrontEndSettings &limits)
        : limits(limits), router(api, pages), budget(limits.maxBufferedBodyBytes),
          general(limits.generalThreads, limits.maxConnections),
          recognition(limits.recognitionThreads, limits.recognitionQueue),
          hashing(limits.hashingThreads, limits.hashingQueue)
    {}

    ~Server()
    {
        stopPools();
        ioc.stop();
    }

    void stopPools()
    {
        general.stop();
        recognition.stop();
        hashing.stop();
    }

    WorkPool &poolFor(ServiceRouter::Lane lane)
    {
        switch (lane) {
        case ServiceRouter::Lane::Recognition:
            return recognition;
        case ServiceRouter::Lane::Hashing:
            return hashing;
        case ServiceRouter::Lane::General:
            break;
        }
        return general;
    }

    void accept();
    // Counts a new connection from the address; false when a limit is reached.
    bool admit(const std::string &address);
    void release(const std::string &address);

    const FrontEndSettings limits;
    ServiceRouter router;
    BodyBudget budget;
    std::atomic<int> refusing{0};

private:
    std::mutex countMutex;
    std::map<std::string, int> perAddress;
    int open = 0;

    WorkPool general;
    WorkPool recognition;
    WorkPool hashing;

public:
    // Declared last: destroying the context destroys the sessions, which use the members above.
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
    net::steady_timer acceptRetry{ioc};
};

// One connection: TLS, then requests one after another until either side closes.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(HttpFrontEnd::Server &server, tcp::socket socket, std::string address, bool admitted)
        : server(server), limits(server.limits), stream(std::move(socket), server.tls),
          address(std::move(address)), admitted(admitted), buffer(size_t(limits.maxHeaderBytes) + 8192),
          timer(stream.get_executor())
    {}

    ~Session()
    {
        if (admitted)
            server.release(address);
        else
            --server.refusing;
    }

    void start()
    {
        beast::get_lowest_layer(stream).expires_after(requestTime());
        stream.async_handshake(ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->waitForRequest();
        });
    }

private:
    beast::tcp_stream &tcpStream() { return beast::get_lowest_layer(stream); }
    std::chrono::seconds requestTime() const
    {
        return admitted ? std::chrono::seconds(limits.requestTimeoutSeconds) : refusalTime;
    }

    // Cancels the pending read when the time is up; the read's handler then sees timedOut.
    void arm(std::chrono::seconds duration)
    {
        timedOut = false;
        timer.expires_after(duration);
        timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->timedOut = true;
            self->tcpStream().cancel();
        });
    }

    // A kept-alive connection costs nothing while it waits; its request deadline starts with the
    // first byte.
    void waitForRequest()
    {
        if (buffer.size() > 0)
            return beginRequest();
        tcpStream().expires_never();
        arm(admitted ? std::chrono::seconds(limits.idleTimeoutSeconds) : refusalTime);
        stream.async_read_some(buffer.prepare(4096),
                               [self = shared_from_this()](beast::error_code ec, std::size_t count) {
                                   self->buffer.commit(count);
                                   if (ec)
                                       return self->closeConnection();
                                   self->beginRequest();
                               });
    }

    void beginRequest()
    {
        started = Clock::now();
        method.clear();
        target.clear();
        parser.emplace();
        parser->header_limit(std::uint32_t(limits.maxHeaderBytes));
        parser->body_limit(std::uint64_t(limits.maxBodyBytes));
        parser->get().body().share.setBudget(&server.budget);
        parser->get().body().cap = limits.maxBodyBytes;
        arm(requestTime());
        readHeader();
    }

    // Reads until the whole header is in the buffer, so that its raw lines can be checked before
    // the parser, which would join folded lines, takes them.
    void readHeader()
    {
        const std::string_view bytes(static_cast<const char *>(buffer.data().data()), buffer.size());
        const std::size_t end = headerEnd(bytes);
        if (end > std::size_t(limits.maxHeaderBytes) ||
            (end == 0 && bytes.size() >= std::size_t(limits.maxHeaderBytes))) {
            noteRawRequestLine(bytes);
            return refuse(admitted ? 431 : 503);
        }
        if (end > 0) {
            if (hasFoldedLine(bytes.substr(0, end - 2))) {
                noteRawRequestLine(bytes);
                return refuse(admitted ? 400 : 503);
            }
            return http::async_read_header(
                stream, buffer, *parser,
                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
        }
        const std::size_t room = std::min<std::size_t>(4096, buffer.max_size() - buffer.size());
        stream.async_read_some(buffer.prepare(room),
                               [self = shared_from_this()](beast::error_code ec, std::size_t count) {
                                   self->buffer.commit(count);
                                   if (ec)
                                       return self->failRead(ec);
                                   self->readHeader();
                               });
    }

    void onHeader(beast::error_code ec)
    {
        if (ec)
            return failRead(ec);
        noteRequestLine();
        const auto &request = parser->get();
        if (!admitted)
            return refuse(503);
        if (std::distance(request.begin(), request.end()) > limits.maxHeaderCount)
            return refuse(431);
        if (const int status = transferCodingStatus(request))
            return refuse(status);
        if (!parser->is_done() && beast::iequals(request[http::field::expect], "100-continue")) {
            interim = http::response<http::empty_body>(http::status::continue_, request.version());
            return http::async_write(stream, interim,
                                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                         if (ec)
                                             return self->failRead(ec);
                                         self->readBody();
                                     });
        }
        readBody();
    }

    void readBody()
    {
        if (parser->is_done())
            return dispatch();
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->failRead(ec);
                             self->dispatch();
                         });
    }

    // The method and target for the log, once the request line has been parsed.
    void noteRequestLine()
    {
        if (!parser)
            return;
        const auto &request = parser->get();
        if (request.method_string().empty())
            return noteRawRequestLine({static_cast<const char *>(buffer.data().data()), buffer.size()});
        method = QByteArray(request.method_string().data(), int(request.method_string().size()));
        target = QByteArray(request.target().data(), int(request.target().size()));
    }

    // The method and target for the log from the raw request line, when the parser has not read it.
    void noteRawRequestLine(std::string_view bytes)
    {
        const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
        const std::size_t methodEnd = std::min(line.find(' '), line.size());
        const std::string_view rest = line.substr(std::min(methodEnd + 1, line.size()));
        const std::string_view target = rest.substr(0, rest.find(' '));
        method = QByteArray(line.data(), int(methodEnd));
        this->target = QByteArray(target.data(), int(target.size()));
    }

    // Ends the connection at once: its slot is free as soon as the handlers still pending have run.
    void closeConnection()
    {
        timer.cancel();
        parser.reset();
        beast::error_code ignored;
        tcpStream().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcpStream().close();
    }

    void failRead(const beast::error_code &ec)
    {
        noteRequestLine();
        if (ec == net::error::operation_aborted && timedOut)
            return refuse(408);
        if (isQuietEnd(ec) || ec == net::error::operation_aborted)
            return closeConnection();
        if (!admitted)
            return refuse(503);
        if (ec == http::error::body_limit)
            return refuse(413);
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return refuse(431);
        if (ec == net::error::no_buffer_space)
            return refuse(503);
        if (ec.category() == http::make_error_code(http::error::bad_target).category())
            return refuse(400); // any other malformed request
        closeConnection();
    }

    // The whole request has arrived: hand it to its pool, or answer busy when the pool is full.
    void dispatch()
    {
        timer.cancel();
        auto &request = parser->get();
        WebRequest web;
        web.method = method;
        web.target = target;
        const auto field = [&request](const char *name) {
            const auto value = request[name];
            return QByteArray(value.data(), int(value.size()));
        };
        web.hasAction = request.find(ServiceHeader::action) != request.end();
        web.action = field(ServiceHeader::action);
        web.token = field(ServiceHeader::token);
        web.userId = field(ServiceHeader::userId);
        web.email = field(ServiceHeader::email);
        web.origin = field("origin");
        web.host = field("host");
        web.contentType = field("content-type");
        web.clientAddress = QByteArray::fromStdString(address);
        web.body = std::move(request.body().bytes);
        // Held by the job until it is done with the body (std::function wants a copyable job).
        auto share = std::make_shared<BodyShare>(std::move(request.body().share));
        const bool keepAlive = request.keep_alive();
        parser.reset();

        const WebRequest head = web; // the body is shared, not copied
        WorkPool &pool = server.poolFor(ServiceRouter::laneFor(web));
        auto job = [self = shared_from_this(), web = std::move(web), share = std::move(share), keepAlive]() {
            WebResponse answer = self->server.router.handle(web);
            if (const std::shared_ptr<WebFollowUp> next = std::move(answer.followUp)) {
                // The call goes on in another pool, which answers it; the body stays held meanwhile.
                auto rest = [self, next, share, keepAlive]() {
                    WebResponse later = next->run();
                    net::post(self->stream.get_executor(), [self, later = std::move(later), keepAlive]() {
                        self->respond(later, keepAlive);
                    });
                };
                if (self->server.poolFor(next->lane).tryPost(std::move(rest)))
                    return;
                answer = ServiceRouter::busy(web);
            }
            net::post(self->stream.get_executor(),
                      [self, answer = std::move(answer), keepAlive]() { self->respond(answer, keepAlive); });
        };
        if (!pool.tryPost(std::move(job)))
            respond(ServiceRouter::busy(head), keepAlive);
    }

    void respond(const WebResponse &answer, bool keepAlive)
    {
        response = Response(static_cast<http::status>(answer.status), 11);
        response.set(http::field::content_type, answer.contentType.toStdString());
        for (const auto &header : answer.headers)
            response.set(header.first.toStdString(), header.second.toStdString());
        response.keep_alive(keepAlive);
        if (method == "HEAD") {
            // The length of what a GET would send, and no body.
            response.content_length(std::uint64_t(answer.body.size()));
        } else {
            response.body().assign(answer.body.constData(), size_t(answer.body.size()));
            response.prepare_payload();
        }
        write(!keepAlive);
    }

    // A plain refusal; the connection closes after it, since the rest of the request is not read.
    void refuse(int status)
    {
        timer.cancel();
        parser.reset();
        response = Response(static_cast<http::status>(status), 11);
        response.set(http::field::content_type, "text/plain;charset=UTF-8");
        response.body() = reasonText(status);
        response.keep_alive(false);
        response.prepare_payload();
        write(true);
    }

    void write(bool closeAfter)
    {
        tcpStream().expires_after(requestTime());
        http::async_write(stream, response,
                          [self = shared_from_this(), closeAfter](beast::error_code ec, std::size_t) {
                              self->logRequest();
                              if (ec)
                                  return;
                              if (closeAfter)
                                  return self->linger();
                              self->waitForRequest();
                          });
    }

    void logRequest()
    {
        const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        RequestLog::write(RequestLog::line(QByteArray::fromStdString(address), method, target,
                                           int(response.result_int()), duration));
    }

    // Stops sending, then reads and drops what the client still sends for a short while before
    // closing, so that an unread request body does not turn the close into a reset that would
    // destroy the answer on its way.
    void linger()
    {
        tcpStream().expires_never();
        beast::error_code ignored;
        tcpStream().socket().shutdown(tcp::socket::shutdown_send, ignored);
        drain = std::make_unique<std::array<char, 16384>>();
        drained = 0;
        timer.expires_after(lingerTime);
        timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->tcpStream().cancel();
        });
        drainSome();
    }

    void drainSome()
    {
        tcpStream().socket().async_read_some(
            net::buffer(*drain), [self = shared_from_this()](beast::error_code ec, std::size_t count) {
                self->drained += qint64(count);
                if (ec || self->drained > 2 * self->limits.maxBodyBytes) {
                    self->timer.cancel();
                    beast::error_code ignored;
                    self->tcpStream().socket().close(ignored);
                    return;
                }
                self->drainSome();
            });
    }

    HttpFrontEnd::Server &server;
    const FrontEndSettings &limits;
    beast::ssl_stream<beast::tcp_stream> stream;
    const std::string address;
    const bool admitted; // false: the connection is over a limit and only gets a 503
    beast::flat_buffer buffer;
    net::steady_timer timer;
    bool timedOut = false;
    std::optional<RequestParser> parser;
    http::response<http::empty_body> interim;
    Response response;
    Clock::time_point started = Clock::now();
    QByteArray method;
    QByteArray target;
    std::unique_ptr<std::array<char, 16384>> drain;
    qint64 drained = 0;
};

bool HttpFrontEnd::Server::admit(const std::string &address)
{
    std::lock_guard<std::mutex> lock(countMutex);
    int &fromAddress = perAddress[address];
    if (open >= limits.maxConnections || fromAddress >= limits.maxConnectionsPerAddress) {
        if (fromAddress == 0)
            perAddress.erase(address);
        return false;
    }
    ++open;
    ++fromAddress;
    return true;
}

void HttpFrontEnd::Server::release(const std::string &address)
{
    std::lock_guard<std::mutex> lock(countMutex);
    --open;
    const auto entry = perAddress.find(address);
    if (entry != perAddress.end() && --entry->second <= 0)
        perAddress.erase(entry);
}

void HttpFrontEnd::Server::accept()
{
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors or similar: try again shortly rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(50));
            acceptRetry.async_wait([this](beast::error_code waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto endpoint = socket.remote_endpoint(ignored);
        std::string address = endpoint.address().to_string();
        const bool admitted = admit(address);
        if (admitted || ++refusing <= maxRefusingConnections) {
            std::make_shared<Session>(*this, std::move(socket), std::move(address), admitted)->start();
        } else {
            --refusing;
            socket.close(ignored);
        }
        accept();
    });
}

HttpFrontEnd::HttpFrontEnd(ServiceApi &api, ServicePages &pages) : api(api), pages(pages) {}

HttpFrontEnd::~HttpFrontEnd() = default;

bool HttpFrontEnd::bind(const ServiceConfig &config, QString *error)
{
    server = std::make_unique<Server>(api, pages, config.frontEnd);
    ssl::context &tls = server->tls;
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    // Idle connections give their TLS buffers back.
    SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    beast::error_code ec;
    if (SSL_CTX_set_cipher_list(tls.native_handle(), tls12Suites) != 1) {
        *error = QStringLiteral("OpenSSL offers none of the TLS 1.2 suites the service allows");
        return false;
    }
    tls.use_certificate_chain_file(QFile::encodeName(config.certificate).toStdString(), ec);
    if (!ec)
        tls.use_private_key_file(QFile::encodeName(config.privateKey).toStdString(), ssl::context::pem, ec);
    if (ec) {
        *error = QStringLiteral("cannot load the certificate %1 with the key %2")
                     .arg(config.certificate, config.privateKey);
        return false;
    }

    raiseDescriptorLimit(config.frontEnd.maxConnections);

    host = config.address;
    const auto listenFailed = [&] {
        *error = QStringLiteral("cannot listen on %1 port %2").arg(host).arg(config.port);
        return false;
    };
    const net::ip::address address = net::ip::make_address(host.toStdString(), ec);
    if (ec)
        return listenFailed();
    tcp::acceptor &acceptor = server->acceptor;
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(config.port));
    acceptor.open(endpoint.protocol(), ec);
    // Without SO_REUSEPORT, so a second service cannot share a port that is in use.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return listenFailed();
    boundPort = acceptor.local_endpoint().port();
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
    if (!server)
        return false;
    server->accept();
    const auto serve = [this] {
        for (;;) {
            try {
                server->ioc.run();
                return;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "lumomath-service: %s\n", e.what());
            }
        }
    };
    std::vector<std::thread> others;
    for (int i = 1; i < server->limits.ioThreads; ++i)
        others.emplace_back(serve);
    serve();
    for (std::thread &thread : others)
        thread.join();
    server->stopPools();
    return true;
}

void HttpFrontEnd::stop()
{
    if (server)
        server->ioc.stop();
}
