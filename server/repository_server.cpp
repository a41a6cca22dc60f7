/*
 * Runs a project repository over HTTP with libmicrohttpd: contributions posted to index.php,
 * ratings, a search page, and project descriptions and thumbnails read by UIN. Call Bind first; it
 * opens the listening socket and works out the link base for search results. Serve then starts the
 * daemon on that socket and loops until Stop, cutting every 250 ms the connections whose requests
 * are late. Connection records are created and deleted in Notify, and are shared with Accept,
 * Send, Completed and CutLateRequests under m_connectionMutex. A request's record goes from Begin
 * through Access (head check, body, Route) to Send and is freed in Completed.
 */
#include "repository_server.h"

#include "contribution.h"
#include "description/description.h"
#include "web/address.h"
#include "search_page.h"
#include "server_log.h"
#include "base/options_list.h"
#include "base/text_convert.h"

#include <microhttpd.h>

#include <QDateTime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// This is the content type of every short text answer, and the default for each exchange.
const char* const kText = "text/plain; charset=utf-8";
// This policy is sent only with the search page. It allows only the server's own images and inline
// styles, forms only to the server itself, and no framing.
const char* const kPageSecurity =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";
// This is the length limit handed to DisplayText for the search text.
constexpr std::size_t kMaxSearchText = 200;
// A page number above this, or below 1, is ignored and the search page keeps its default page.
constexpr int kMaxPage = 1000;
// room in each connection's memory for the largest request head taken, with the
// library's own bookkeeping; nothing of a request beyond it is ever buffered
constexpr std::size_t kConnectionMemory = 64 * 1024;

// Only hex digits, dots and colons pass. These cover IPv4 and IPv6 text forms, so a host name or
// any other word in a forwarded header falls back to the peer address.
bool IsAddressChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

// Only spaces and tabs are removed, and only at the two ends. A value made only of blanks gives an
// empty string.
std::string Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// This is wall-clock time, handed to the store with each contribution. Time-outs use the steady
// TClock instead.
qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The fallback texts are "Internal error" for any 5xx code and "Error" for anything else unlisted.
const char* StatusText(int status)
{
    switch (status) {
    case 400: return "Bad request";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 411: return "Length required";
    case 413: return "The request is too large";
    case 414: return "The address is too long";
    case 415: return "Unsupported content encoding";
    case 429: return "Too many requests; try again in a minute";
    case 431: return "The request headers are too large";
    default: return status >= 500 ? "Internal error" : "Error";
    }
}

// The buffer starts zeroed, so a null address or an address family other than IPv4 or IPv6 gives
// an empty string.
std::string PeerAddress(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// One address in one spelling, an IPv4-mapped IPv6 address as its IPv4 address;
// anything else as it stands.
std::string CanonicalAddress(const std::string& address)
{
    // IPv4 text is parsed first. Text that is neither family comes back unchanged. Other IPv6 text
    // is printed again by inet_ntop in its standard form, so two spellings of one address compare
    // equal.
    in6_addr v6{};
    in_addr v4{};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, text, sizeof text);
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        return inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
    return inet_ntop(AF_INET6, &v6, text, sizeof text);
}

} // namespace

// Holds one request and the answer it gets. Begin creates it, CheckHead and Access fill in the
// request fields, Send reads the answer fields, and Completed deletes it.
struct TRepositoryServer::TExchange {
    MHD_Connection* connection = nullptr;
    std::string method;
    std::string target;  // as the request line gave it, the query included
    std::string path;
    std::string peer;
    std::vector<std::string> forwardedFor;
    std::string body;
    // headChecked makes CheckHead run once, on the first Access call. answered is set by Send or
    // by the oversized-body path, and makes later Access calls return at once.
    bool headChecked = false;
    bool answered = false;
    // the answer
    int status = 200;
    std::string contentType = kText;
    std::string content;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, Send adds "Connection: close".
    bool close = false;

    // Answers with a short text, never more: no stack trace, no SQL.
    void Answer(int code, const std::string& text)
    {
        status = code;
        contentType = kText;
        content = text + "\r\n";
    }
    // A request that was not read to its end leaves bytes on the connection that
    // are not a request: the connection ends with the answer.
    void AnswerAndClose(int code, const std::string& text)
    {
        Answer(code, text);
        close = true;
    }
    // These headers are added in order, after the fixed ones Send always adds.
    void Header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

    // The value of a query parameter as a form sends it ("+" a space, %XX a byte);
    // empty when the parameter is missing.
    std::string QueryValue(std::string_view name) const
    {
        // Pairs are split on '&', and the first pair whose decoded name matches wins. A name
        // without '=' gives an empty value. For "?UIN=X&Rate=20", QueryValue("Rate") returns "20".
        // A target with no '?' gives empty for every name.
        const std::size_t question = target.find('?');
        if (question == std::string::npos)
            return {};
        const std::string_view query = std::string_view(target).substr(question + 1);
        std::size_t at = 0;
        while (at <= query.size()) {
            std::size_t end = query.find('&', at);
            if (end == std::string_view::npos)
                end = query.size();
            const std::string_view pair = query.substr(at, end - at);
            const std::size_t equals = pair.find('=');
            if (FormDecode(pair.substr(0, equals)) == name)
                return equals == std::string_view::npos ? std::string() : FormDecode(pair.substr(equals + 1));
            at = end + 1;
        }
        return {};
    }
};

// Notify creates this record when a connection opens, registers it in m_connections and counts its
// key in m_perAddress, then deletes it when the connection closes.
struct TRepositoryServer::TConnectionState {
    int socket = -1;
    std::string key;
    // CutLateRequests ends the connection once this is more than requestSeconds in the past and no
    // answer is being sent.
    TClock::time_point owedSince;  // opened, or its last answer sent
    // answering is true from Send until Completed. cut stops a connection from being shut down
    // twice.
    bool answering = false;
    bool cut = false;
};

// The library's callbacks, with the server as their closure.
struct TServerCallbacks {
    using TExchange = TRepositoryServer::TExchange;
    using TConnectionState = TRepositoryServer::TConnectionState;

    // This reads back the record Notify stored as the socket context. It is null if the library
    // gives no info.
    static TConnectionState* State(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<TConnectionState*>(info->socket_context) : nullptr;
    }

    // Refuses a new connection when its AddressKey already has maxPerAddress connections open. The
    // count comes from the map Notify keeps.
    static MHD_Result Accept(void* closure, const sockaddr* address, socklen_t)
    {
        auto* server = static_cast<TRepositoryServer*>(closure);
        const std::string key = AddressKey(PeerAddress(address));
        std::lock_guard lock(server->m_connectionMutex);
        const auto found = server->m_perAddress.find(key);
        return found == server->m_perAddress.end() || found->second < server->m_config.maxPerAddress ? MHD_YES : MHD_NO;
    }

    static void Notify(void* closure, MHD_Connection* connection, void** socketContext,
                       MHD_ConnectionNotificationCode code)
    {
        auto* server = static_cast<TRepositoryServer*>(closure);
        std::lock_guard lock(server->m_connectionMutex);
        // A record is created for a new connection, counted under its address key, and registered.
        // All of this happens under the lock that Accept and the sweep also take.
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* state = new TConnectionState;
            const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            state->socket = fd ? fd->connect_fd : -1;
            state->key = AddressKey(PeerAddress(peer ? peer->client_addr : nullptr));
            state->owedSince = TClock::now();
            ++server->m_perAddress[state->key];
            server->m_connections.insert(state);
            *socketContext = state;
        } else if (auto* state = static_cast<TConnectionState*>(*socketContext)) {
            // called before the socket is closed: the sweep never touches a reused one
            server->m_connections.erase(state);
            // A key is erased when its count reaches zero, so the map holds only addresses that
            // have connections open.
            if (--server->m_perAddress[state->key] <= 0)
                server->m_perAddress.erase(state->key);
            delete state;
            *socketContext = nullptr;
        }
    }

    // Called once the request line is read: the request's own record, with its
    // target as sent.
    static void* Begin(void*, const char* uri, MHD_Connection* connection)
    {
        // Installed as the URI log callback. The pointer returned here becomes the request context
        // that Access and Completed receive.
        auto* exchange = new TExchange;
        exchange->connection = connection;
        exchange->target = uri ? uri : "";
        return exchange;
    }

    static void Completed(void* closure, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode)
    {
        // After the record is freed, the connection is marked idle again and its clock restarts.
        // The next request on a kept-alive connection then gets the full requestSeconds. The set
        // lookup skips a record Notify has already removed.
        delete static_cast<TExchange*>(*requestContext);
        *requestContext = nullptr;
        auto* server = static_cast<TRepositoryServer*>(closure);
        std::lock_guard lock(server->m_connectionMutex);
        if (TConnectionState* state = State(connection); state && server->m_connections.count(state)) {
            state->answering = false;
            state->owedSince = TClock::now();
        }
    }

    static MHD_Result Send(TRepositoryServer& server, TExchange& exchange)
    {
        // answered is set before the response is built, so any later Access call for this request
        // does nothing.
        exchange.answered = true;
        // With MUST_COPY the library keeps its own copy of the content, so the exchange can be
        // deleted in Completed while the answer is still being sent.
        MHD_Response* response = MHD_create_response_from_buffer(
            exchange.content.size(), const_cast<char*>(exchange.content.data()), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, "Content-Type", exchange.contentType.c_str());
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Server", "fotoloom-repository");
        for (const auto& [name, value] : exchange.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        if (exchange.close)
            MHD_add_response_header(response, "Connection", "close");
        {
            // Once marked as answering, the connection is left alone by CutLateRequests until
            // Completed clears the flag.
            std::lock_guard lock(server.m_connectionMutex);
            if (TConnectionState* state = State(exchange.connection))
                state->answering = true;
        }
        const MHD_Result queued = MHD_queue_response(exchange.connection, static_cast<unsigned>(exchange.status), response);
        // The queued response holds its own reference, so destroying it here only drops this
        // function's handle.
        MHD_destroy_response(response);
        return queued;
    }

    // A refusal always closes the connection, because the request's body has not been read. An
    // empty text is replaced by the status's standard text.
    static MHD_Result Refuse(TRepositoryServer& server, TExchange& exchange, int status, const std::string& text = {})
    {
        exchange.AnswerAndClose(status, text.empty() ? StatusText(status) : text);
        return Send(server, exchange);
    }

    // What a request's head may not hold, checked before its body is read.
    static MHD_Result CheckHead(TRepositoryServer& server, TExchange& exchange, const char* method)
    {
        // The path is the target up to '?', or the whole target when there is no query.
        exchange.method = method ? method : "";
        exchange.path = exchange.target.substr(0, exchange.target.find('?'));
        const MHD_ConnectionInfo* peer =
            MHD_get_connection_info(exchange.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        exchange.peer = PeerAddress(peer ? peer->client_addr : nullptr);
        // The request line's length is estimated from target and method and compared with
        // kMaxRequestLineBytes before any header is looked at.
        if (exchange.target.size() + exchange.method.size() + 10 > kMaxRequestLineBytes)
            return Refuse(server, exchange, 414);

        // Gathers, across the library's per-header callback, the header count and size, the
        // Content-Length values, and whether a Transfer-Encoding is present.
        struct THead {
            TExchange* exchange;
            int count = 0;
            std::size_t bytes = 0;
            int contentLengths = 0;
            bool chunked = false;
            std::string contentLength;
        } head{&exchange, 0, 0, 0, false, {}};
        MHD_get_connection_values(
            exchange.connection, MHD_HEADER_KIND,
            [](void* closure, MHD_ValueKind, const char* key, const char* value) {
                auto* h = static_cast<THead*>(closure);
                const std::string_view name = key ? key : "";
                const std::string_view text = value ? value : "";
                ++h->count;
                // Each header adds its name and value lengths plus 4 to the byte total that is
                // checked against kMaxHeaderBytes.
                h->bytes += name.size() + text.size() + 4;
                if (AsciiLower(name) == "content-length") {
                    ++h->contentLengths;
                    h->contentLength = text;
                } else if (AsciiLower(name) == "transfer-encoding") {
                    // Any Transfer-Encoding header counts, whatever its value.
                    h->chunked = true;
                } else if (AsciiLower(name) == "x-forwarded-for") {
                    // Every X-Forwarded-For line is kept in order. ClientAddress reads only the
                    // last one.
                    h->exchange->forwardedFor.emplace_back(text);
                }
                return MHD_YES;
            },
            &head);
        if (head.count > kMaxHeaders || head.bytes > kMaxHeaderBytes)
            return Refuse(server, exchange, 431);
        // two lengths, or a length beside a chunked body, are read one way here and
        // another by a proxy in front: a request smuggled past it
        if (head.contentLengths > 1 || (head.contentLengths == 1 && head.chunked))
            return Refuse(server, exchange, 400, "The request's length is given twice");
        // The single length must be a decimal number no larger than maxBodyBytes. Text with no
        // leading digits, or a value that overflows, gives 413.
        if (head.contentLengths == 1) {
            errno = 0;
            char* end = nullptr;
            const unsigned long long value = std::strtoull(head.contentLength.c_str(), &end, 10);
            if (errno != 0 || end == head.contentLength.c_str() || value > server.m_config.maxBodyBytes)
                return Refuse(server, exchange, 413);
        }
        // MHD_YES with no answer queued lets the library go on to read the body.
        return MHD_YES;
    }

    // The library calls this several times per request: first for the head, then once for each
    // piece of body data, and finally with no data. Only the final call routes the request and
    // sends the answer.
    static MHD_Result Access(void* closure, MHD_Connection* connection, const char*, const char* method,
                             const char*, const char* data, size_t* dataSize, void** requestContext)
    {
        auto* server = static_cast<TRepositoryServer*>(closure);
        auto* exchange = static_cast<TExchange*>(*requestContext);
        // When Begin has not supplied a record, one is made here, so the steps below always have
        // an exchange.
        if (!exchange) {
            exchange = static_cast<TExchange*>(Begin(nullptr, "", connection));
            *requestContext = exchange;
        }
        if (exchange->answered)
            return MHD_YES;  // the rest of a body refused already
        if (!exchange->headChecked) {
            exchange->headChecked = true;
            const MHD_Result checked = CheckHead(*server, *exchange, method);
            return checked;
        }
        if (*dataSize > 0) {
            // With maxBodyBytes 1000 and 900 bytes already held, a 200-byte piece gives 1100 and
            // is refused. Chunked bodies are caught this way, because CheckHead only sees a
            // Content-Length.
            if (exchange->body.size() + *dataSize > server->m_config.maxBodyBytes) {
                // a chunked body is counted as it comes. The library takes an answer
                // only before a body or after its end, so this one is written on the
                // socket itself (small, on a connection that owes no other answer)
                // and the connection ends without reading the rest
                exchange->body.clear();
                exchange->answered = true;
                const std::string text = std::string(StatusText(413)) + "\r\n";
                const std::string raw = "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Type: "
                    + std::string(kText) + "\r\nContent-Length: " + std::to_string(text.size())
                    + "\r\nX-Content-Type-Options: nosniff\r\nServer: fotoloom-repository\r\n\r\n" + text;
                // The write does not block and raises no SIGPIPE. Shutting down the write side
                // ends the answer for the client, and MHD_NO then makes the library drop the
                // connection.
                if (const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
                    [[maybe_unused]] const ssize_t sent = ::send(fd->connect_fd, raw.data(), raw.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    ::shutdown(fd->connect_fd, SHUT_WR);
                }
                return MHD_NO;
            }
            // Setting the size to zero tells the library the whole piece was taken.
            exchange->body.append(data, *dataSize);
            *dataSize = 0;
            return MHD_YES;
        }
        // A throwing handler is logged with its method and path. Its headers are cleared and a
        // bare 500 is sent, so no partly built answer leaves the server.
        try {
            server->Route(*exchange);
        } catch (const std::exception& e) {
            ServerLog(QStringLiteral("%1 %2: %3").arg(QString::fromStdString(exchange->method),
                                                     QString::fromStdString(exchange->path), QString::fromUtf8(e.what())));
            exchange->headers.clear();
            exchange->AnswerAndClose(500, StatusText(500));
        } catch (...) {
            exchange->headers.clear();
            exchange->AnswerAndClose(500, StatusText(500));
        }
        return Send(*server, *exchange);
    }
};

// The limiter counts requests per minute. The quota counts projects and bytes per day.
TRepositoryServer::TRepositoryServer(TServerConfig config, TRepositoryStore& store)
    : m_config(std::move(config)), m_store(store), m_limiter(m_config.maxPerMinute),
      m_quota(m_config.maxProjectsPerDay, m_config.maxBytesPerDay)
{
}

// Stop ends a running Serve loop. Once the daemon has started it owns the listening socket;
// otherwise the socket from Bind is closed here.
TRepositoryServer::~TRepositoryServer()
{
    Stop();
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    else if (m_listenSocket >= 0)
        ::close(m_listenSocket);
}

// Resolves host and port, and keeps the first address that both binds and listens. The result is
// false when resolution fails or when no address can be bound.
bool TRepositoryServer::Bind()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_config.port);
    if (getaddrinfo(m_config.host.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    // The loop ends as soon as one socket is listening.
    for (addrinfo* a = found; a && m_listenSocket < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0)
            continue;
        // SO_REUSEADDR only: SO_REUSEPORT would let a second server take the same port unnoticed
        int yes = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // a burst of new connections waits in the queue, not for the client's retry
        if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 1024) == 0)
            m_listenSocket = s;
        else
            ::close(s);
    }
    freeaddrinfo(found);
    if (m_listenSocket < 0)
        return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is read back from the socket, so a configured port of 0 becomes the port the system
    // chose.
    m_port = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (!m_config.publicUrl.empty()) {
        // "https://host/path/" -> "plms://host/path/"; "http://..." -> "plm://..."
        const std::size_t colon = m_config.publicUrl.find(':');
        const bool secure = m_config.publicUrl.compare(0, colon, "https") == 0;
        m_linkBase = (secure ? "plms" : "plm") + m_config.publicUrl.substr(colon);
    } else {
        // A host containing ':' is taken as IPv6 and bracketed, so the port after it stays
        // separate.
        const bool v6 = m_config.host.find(':') != std::string::npos;
        m_linkBase = "plm://" + (v6 ? "[" + m_config.host + "]" : m_config.host) + ":" + std::to_string(m_port)
            + m_config.basePath;
    }
    return true;
}

bool TRepositoryServer::Serve()
{
    {
        std::lock_guard lock(m_stopMutex);
        if (m_stopRequested)
            return true;
    }
    // Thread, connection, per-address and idle-time settings below 1 are raised to 1.
    const unsigned threads = static_cast<unsigned>(std::max(1, m_config.threads));
    // The daemon takes over the socket from Bind, so Serve needs a successful Bind first. Accept,
    // Notify, Begin, Access and Completed all get this server as their closure.
    m_daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, &TServerCallbacks::Accept, this,
        &TServerCallbacks::Access, this,
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(m_listenSocket),
        MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(std::max(1, m_config.maxConnections)),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(std::max(1, m_config.maxPerAddress)),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(std::max(1, m_config.idleSeconds)),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_CONNECTION, &TServerCallbacks::Notify, this,
        MHD_OPTION_NOTIFY_COMPLETED, &TServerCallbacks::Completed, this,
        MHD_OPTION_URI_LOG_CALLBACK, &TServerCallbacks::Begin, this,
        MHD_OPTION_END);
    if (!m_daemon)
        return false;
    // The loop wakes on Stop or every 250 ms.
    std::unique_lock lock(m_stopMutex);
    while (!m_stopRequested) {
        // the library's time-out is for a silent connection; one that trickles its
        // request is ended here when the request is late
        m_stopped.wait_for(lock, std::chrono::milliseconds(250));
        // The stop lock is released during the sweep, so Stop can run while the sweep holds the
        // connection lock.
        lock.unlock();
        CutLateRequests();
        lock.lock();
    }
    lock.unlock();
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    // The descriptor is cleared here so the destructor does not close it a second time.
    m_listenSocket = -1;  // closed with the daemon
    return true;
}

// Safe to call from another thread, and before Serve: a Serve that starts afterwards returns at
// once.
void TRepositoryServer::Stop()
{
    std::lock_guard lock(m_stopMutex);
    m_stopRequested = true;
    m_stopped.notify_all();
}

void TRepositoryServer::CutLateRequests()
{
    // With requestSeconds 30, a connection opened 31 seconds ago that has had no answer is cut, as
    // is one whose last answer was sent 31 seconds ago and which has not sent a full new request
    // since.
    const TClock::time_point late = TClock::now() - std::chrono::seconds(m_config.requestSeconds);
    std::lock_guard lock(m_connectionMutex);
    for (TConnectionState* state : m_connections) {
        // Connections whose answer is in flight, that are already cut, or that have no known
        // socket are skipped.
        if (!state->answering && !state->cut && state->owedSince < late && state->socket >= 0) {
            // the library sees the connection end and closes it on its own thread
            ::shutdown(state->socket, SHUT_RDWR);
            state->cut = true;
        }
    }
}

void TRepositoryServer::Route(TExchange& e)
{
    const std::string& base = m_config.basePath;
    const bool get = e.method == "GET" || e.method == "HEAD";
    auto is = [&](const char* page) { return e.path == base + page; };
    if (is("index.php")) {
        if (e.method != "POST")
            return e.Answer(405, StatusText(405));
        return Contribute(e);
    }
    if (is("rate.php") || is("search.php") || is("project.php") || is("thumb.php")) {
        if (!get)
            return e.Answer(405, StatusText(405));
        if (is("rate.php"))
            return Rate(e);
        if (is("search.php"))
            return Search(e);
        if (is("project.php"))
            return Describe(e);
        return Thumbnail(e);
    }
    // The base path, with or without its trailing '/', redirects to the search page. The size
    // check keeps a base of "/" from matching an empty path.
    if (get && (e.path == base || (base.size() > 1 && e.path == base.substr(0, base.size() - 1)))) {
        e.status = 302;
        e.contentType = kText;
        e.content.clear();
        e.Header("Location", base + "search.php");
        return;
    }
    e.Answer(404, StatusText(404));
}

// X-Forwarded-For is used only when the direct peer is the configured proxy, compared in canonical
// form so IPv4 and IPv4-mapped spellings match. From its last line the entry after the last comma
// is taken, so "A, B" gives "B".
std::string TRepositoryServer::ClientAddress(const TExchange& e) const
{
    // behind a proxy of our own the client is the last address the proxy added
    if (!m_config.trustedProxy.empty() && CanonicalAddress(e.peer) == CanonicalAddress(m_config.trustedProxy)
        && !e.forwardedFor.empty()) {
        const std::string& forwarded = e.forwardedFor.back();
        const std::size_t comma = forwarded.rfind(',');
        const std::string last = Trim(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
        // At most 45 characters, all hex digits, dots or colons. Anything else falls back to the
        // peer address.
        if (!last.empty() && last.size() <= 45 && std::all_of(last.begin(), last.end(), IsAddressChar))
            return last;
    }
    return e.peer;
}

// The limiter is checked before parsing, so malformed posts count against the address too. The
// quota is charged for the thumbnail plus, for each option, its name and value lengths plus 3. A
// 5000-byte thumbnail with one option named "Title" holding 10 characters counts 5018 bytes.
void TRepositoryServer::Contribute(TExchange& e)
{
    const std::string client = ClientAddress(e);
    const std::string key = AddressKey(client);
    if (!m_limiter.Admit(key)) {
        e.Header("Retry-After", "60");
        return e.Answer(429, StatusText(429));
    }
    TContribution contribution;
    std::string reason;
    if (!ParseContribution(e.body, contribution, &reason))
        return e.Answer(400, reason);
    std::int64_t bytes = contribution.thumbnail.size();
    for (const auto& [name, value] : contribution.options)
        bytes += static_cast<std::int64_t>(name.size() + value.size() + 3);
    if (!m_quota.Admit(key, bytes)) {
        e.Header("Retry-After", "86400");
        return e.Answer(429, "This address has contributed all it may today; try again tomorrow");
    }
    // A project already stored from a different client address is refused with 403, not replaced.
    switch (m_store.Contribute(contribution, client, NowMs())) {
    case TStoreOutcome::Stored:
        return e.Answer(200, "Stored " + contribution.uin);
    case TStoreOutcome::Replaced:
        return e.Answer(200, "Replaced " + contribution.uin);
    case TStoreOutcome::OtherContributor:
        return e.Answer(403, "This project was contributed from another address");
    default:
        return e.Answer(500, StatusText(500));
    }
}

// The limiter is checked first, then the UIN, then the rating. Rate must be exactly two
// characters: a digit from 1 to 5 followed by 0. "30" gives 30, while "05", "60" and "100" are
// refused.
void TRepositoryServer::Rate(TExchange& e)
{
    if (!m_limiter.Admit(AddressKey(ClientAddress(e)))) {
        e.Header("Retry-After", "60");
        return e.Answer(429, StatusText(429));
    }
    const std::string uin = e.QueryValue("UIN");
    if (!IsProjectUin(uin))
        return e.Answer(400, "UIN must be PRJ- followed by hexadecimal digits");
    const std::string text = e.QueryValue("Rate");
    if (text.size() != 2 || text[0] < '1' || text[0] > '5' || text[1] != '0')
        return e.Answer(400, "Rate must be 10, 20, 30, 40 or 50");
    const int rating = (text[0] - '0') * 10;
    switch (m_store.Rate(uin, rating)) {
    case TStoreOutcome::Recorded:
        return e.Answer(200, "Rating recorded");
    case TStoreOutcome::UnknownProject:
        return e.Answer(404, "Unknown project");
    default:
        return e.Answer(500, StatusText(500));
    }
}

void TRepositoryServer::Search(TExchange& e)
{
    TSearchPage page;
    // The search text is passed to DisplayText with the kMaxSearchText limit. A category not in
    // RepositoryCategories is ignored, and a page number that does not parse or falls outside 1 to
    // 1000 leaves the page's default.
    page.text = DisplayText(e.QueryValue("q"), kMaxSearchText);
    const std::string category = e.QueryValue("cat");
    const auto& categories = RepositoryCategories();
    if (std::find(categories.begin(), categories.end(), category) != categories.end())
        page.category = category;
    int number = 1;
    if (ParseDecimal(e.QueryValue("page"), &number) && number >= 1 && number <= kMaxPage)
        page.page = number;
    page.linkBase = m_linkBase;

    TSearchQuery query;
    // The store gets the text trimmed of spaces and tabs, while the page shows it as given.
    query.text = Trim(page.text);
    query.category = page.category;
    query.limit = page.pageSize;
    // With a page size of 20, page 3 skips 40 results.
    query.offset = (page.page - 1) * page.pageSize;
    // If the store fails, the page is still rendered, with its failed flag set and status 503.
    page.failed = !m_store.Search(query, page.results, &page.more);
    e.status = page.failed ? 503 : 200;
    e.Header("Content-Security-Policy", kPageSecurity);
    e.Header("Referrer-Policy", "no-referrer");
    e.Header("Cache-Control", "no-cache");
    e.contentType = "text/html; charset=utf-8";
    e.content = RenderSearchPage(page);
}

// A malformed UIN gives 400, a store error 500, and an unknown project 404. Otherwise the body is
// the stored option lines followed by the line made from the thumbnail.
void TRepositoryServer::Describe(TExchange& e)
{
    const std::string uin = e.QueryValue("UIN");
    if (!IsProjectUin(uin))
        return e.Answer(400, "UIN must be PRJ- followed by hexadecimal digits");
    std::string optionLines;
    QByteArray thumbnail;
    bool found = false;
    if (!m_store.Description(uin, optionLines, thumbnail, &found))
        return e.Answer(500, StatusText(500));
    if (!found)
        return e.Answer(404, "Unknown project");
    e.contentType = "text/plain; charset=us-ascii";
    e.content = optionLines + DescriptionImageLine(thumbnail);
}

// The same 400, 500 and 404 checks as in Describe come first. A found project is answered as JPEG
// that clients may cache for five minutes.
void TRepositoryServer::Thumbnail(TExchange& e)
{
    const std::string uin = e.QueryValue("UIN");
    if (!IsProjectUin(uin))
        return e.Answer(400, "UIN must be PRJ- followed by hexadecimal digits");
    QByteArray thumbnail;
    bool found = false;
    if (!m_store.Thumbnail(uin, thumbnail, &found))
        return e.Answer(500, StatusText(500));
    if (!found)
        return e.Answer(404, "Unknown project");
    // a project whose picture was dropped shows the program's own placeholder
    if (thumbnail.isEmpty())
        thumbnail = PlaceholderThumbnail();
    e.Header("Cache-Control", "max-age=300");
    e.contentType = "image/jpeg";
    e.content.assign(thumbnail.constData(), static_cast<std::size_t>(thumbnail.size()));
}
