#include "repository_server.h"

#include "contribution.h"
#include "description/description.h"
#include "web/address.h"
#include "search_page.h"
#include "server_log.h"
#include "base/options_list.h"

#include <httplib.h>

#include <QDateTime>

#include <exception>
#include <sys/socket.h>
#include <regex>

namespace {

using httplib::Request;
using httplib::Response;

const char* const kText = "text/plain; charset=utf-8";
const char* const kPageSecurity =
    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";
constexpr std::size_t kMaxSearchText = 200;
constexpr int kMaxPage = 1000;

// Answers with a short text, never more: no stack trace, no SQL.
void Answer(Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text + "\r\n", kText);
}

// A request that was not read to its end leaves bytes on the connection that are
// not a request: the connection ends with the answer. The library ends a
// connection only when writing an answer fails, so the answer's writer reports a
// failure once it has written everything.
void AnswerAndClose(Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_header("Connection", "close");
    const std::string body = text + "\r\n";
    response.set_content_provider(body.size(), kText, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body.data() + offset, length);
        return false;
    });
}

// The value of a query parameter as a form sends it ("+" a space, %XX a byte);
// empty when the parameter is missing.
std::string QueryValue(const Request& request, std::string_view name)
{
    const std::size_t question = request.target.find('?');
    if (question == std::string::npos)
        return {};
    const std::string_view query = std::string_view(request.target).substr(question + 1);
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

std::string RegexQuote(const std::string& text)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

bool IsHostChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
        || c == ':' || c == '[' || c == ']';
}

bool IsAddressChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

std::string Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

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
    default: return status >= 500 ? "Internal error" : "Error";
    }
}

} // namespace

TRepositoryServer::TRepositoryServer(TServerConfig config, TRepositoryStore& store)
    : m_config(std::move(config)), m_store(store), m_limiter(m_config.maxPerMinute),
      m_http(std::make_unique<httplib::Server>())
{
    httplib::Server& http = *m_http;
    const int threads = std::max(1, m_config.threads);
    http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    http.set_read_timeout(10);
    http.set_write_timeout(10);
    http.set_keep_alive_timeout(5);
    http.set_keep_alive_max_count(1000);
    http.set_payload_max_length(m_config.maxBodyBytes);
    // small answers on kept-alive connections must not wait for the client's delayed ACK
    http.set_tcp_nodelay(true);
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Server", "fotoloom-repository"}});
    // the library's own choice, SO_REUSEPORT, would let a second server take the same
    // port unnoticed; the socket is kept to widen its backlog once it listens
    http.set_socket_options([this](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        m_listenSocket = socket;
    });

    const std::size_t maxBody = m_config.maxBodyBytes;
    auto declaredTooLarge = [maxBody](const Request& request) {
        if (!request.has_header("Content-Length"))
            return false;
        const std::string length = request.get_header_value("Content-Length");
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(length.c_str(), &end, 10);
        return errno != 0 || end == length.c_str() || value > maxBody;
    };
    // a body over the bound is refused on its headers, before it is read
    http.set_expect_100_continue_handler([declaredTooLarge](const Request& request, Response& response) {
        if (declaredTooLarge(request)) {
            AnswerAndClose(response, 413, StatusText(413));
            return 413;
        }
        return 100;
    });
    http.set_pre_routing_handler([declaredTooLarge](const Request& request, Response& response) {
        if (declaredTooLarge(request)) {
            AnswerAndClose(response, 413, StatusText(413));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
        // an answer that ends its connection is written already
        if (response.body.empty() && !response.has_header("Connection"))
            Answer(response, response.status, StatusText(response.status));
        return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const Request& request, Response& response, std::exception_ptr error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ServerLog(QStringLiteral("%1 %2: %3").arg(QString::fromStdString(request.method),
                                                     QString::fromStdString(request.path), QString::fromUtf8(e.what())));
        } catch (...) {
            ServerLog(QStringLiteral("%1 %2: unknown error").arg(QString::fromStdString(request.method),
                                                                QString::fromStdString(request.path)));
        }
        response.headers.clear();
        AnswerAndClose(response, 500, StatusText(500));
    });

    const std::string base = RegexQuote(m_config.basePath);
    http.Post(base + "index\\.php",
              [this, maxBody](const Request& request, Response& response, const httplib::ContentReader& reader) {
                  std::string body;
                  bool tooLarge = false;
                  const bool read = reader([&](const char* data, std::size_t length) {
                      if (body.size() + length > maxBody) {
                          tooLarge = true;
                          return false;
                      }
                      body.append(data, length);
                      return true;
                  });
                  if (tooLarge)
                      return AnswerAndClose(response, 413, StatusText(413));
                  if (!read)
                      return AnswerAndClose(response, 400, "The request body could not be read");
                  Contribute(request, response, body);
              });
    http.Get(base + "rate\\.php", [this](const Request& request, Response& response) { Rate(request, response); });
    http.Get(base + "search\\.php", [this](const Request& request, Response& response) { Search(request, response); });
    http.Get(base + "project\\.php",
             [this](const Request& request, Response& response) { Describe(request, response); });
    http.Get(base + "thumb\\.php",
             [this](const Request& request, Response& response) { Thumbnail(request, response); });
    const std::string home = m_config.basePath + "search.php";
    auto toSearch = [home](const Request&, Response& response) { response.set_redirect(home, 302); };
    http.Get(base, toSearch);
    if (m_config.basePath.size() > 1)
        http.Get(RegexQuote(m_config.basePath.substr(0, m_config.basePath.size() - 1)), toSearch);
}

TRepositoryServer::~TRepositoryServer()
{
    Stop();
}

bool TRepositoryServer::Bind()
{
    bool bound = false;
    if (m_config.port == 0) {
        m_port = m_http->bind_to_any_port(m_config.host);
        bound = m_port > 0;
    } else {
        m_port = m_config.port;
        bound = m_http->bind_to_port(m_config.host, m_config.port);
    }
    // the library listens with a backlog of 5: a burst of new connections would
    // wait a second for the client's retry
    if (bound && m_listenSocket >= 0)
        ::listen(m_listenSocket, 256);
    return bound;
}

bool TRepositoryServer::Serve()
{
    return m_http->listen_after_bind();
}

void TRepositoryServer::Stop()
{
    m_http->stop();
}

std::string TRepositoryServer::ClientAddress(const Request& request) const
{
    // behind a proxy of our own the client is the last address the proxy added
    if (!m_config.trustedProxy.empty() && request.remote_addr == m_config.trustedProxy
        && request.has_header("X-Forwarded-For")) {
        const std::string forwarded = request.get_header_value("X-Forwarded-For", request.get_header_value_count("X-Forwarded-For") - 1);
        const std::size_t comma = forwarded.rfind(',');
        const std::string last = Trim(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
        if (!last.empty() && last.size() <= 45 && std::all_of(last.begin(), last.end(), IsAddressChar))
            return last;
    }
    return request.remote_addr;
}

std::string TRepositoryServer::DescriptionBase(const Request& request) const
{
    std::string host = request.get_header_value("Host");
    if (host.empty() || host.size() > 255 || !std::all_of(host.begin(), host.end(), IsHostChar)) {
        const bool v6 = m_config.host.find(':') != std::string::npos;
        host = (v6 ? "[" + m_config.host + "]" : m_config.host) + ":" + std::to_string(m_port);
    }
    return "//" + host + m_config.basePath;
}

void TRepositoryServer::Contribute(const Request& request, Response& response, const std::string& body)
{
    const std::string client = ClientAddress(request);
    if (!m_limiter.Admit(client)) {
        response.set_header("Retry-After", "60");
        return Answer(response, 429, StatusText(429));
    }
    TContribution contribution;
    std::string reason;
    if (!ParseContribution(body, contribution, &reason))
        return Answer(response, 400, reason);
    switch (m_store.Contribute(contribution, client, NowMs())) {
    case TStoreOutcome::Stored:
        return Answer(response, 200, "Stored " + contribution.uin);
    case TStoreOutcome::Replaced:
        return Answer(response, 200, "Replaced " + contribution.uin);
    case TStoreOutcome::OtherContributor:
        return Answer(response, 403, "This project was contributed from another address");
    default:
        return Answer(response, 500, StatusText(500));
    }
}

void TRepositoryServer::Rate(const Request& request, Response& response)
{
    const std::string client = ClientAddress(request);
    if (!m_limiter.Admit(client)) {
        response.set_header("Retry-After", "60");
        return Answer(response, 429, StatusText(429));
    }
    const std::string uin = QueryValue(request, "UIN");
    if (!IsProjectUin(uin))
        return Answer(response, 400, "UIN must be PRJ- followed by hexadecimal digits");
    const std::string text = QueryValue(request, "Rate");
    if (text.size() != 2 || text[0] < '1' || text[0] > '5' || text[1] != '0')
        return Answer(response, 400, "Rate must be 10, 20, 30, 40 or 50");
    const int rating = (text[0] - '0') * 10;
    switch (m_store.Rate(uin, rating)) {
    case TStoreOutcome::Recorded:
        return Answer(response, 200, "Rating recorded");
    case TStoreOutcome::UnknownProject:
        return Answer(response, 404, "Unknown project");
    default:
        return Answer(response, 500, StatusText(500));
    }
}

void TRepositoryServer::Search(const Request& request, Response& response)
{
    TSearchPage page;
    page.text = DisplayText(QueryValue(request, "q"), kMaxSearchText);
    const std::string category = QueryValue(request, "cat");
    const auto& categories = RepositoryCategories();
    if (std::find(categories.begin(), categories.end(), category) != categories.end())
        page.category = category;
    int number = 1;
    if (ParseDecimal(QueryValue(request, "page"), &number) && number >= 1 && number <= kMaxPage)
        page.page = number;
    page.descriptionBase = DescriptionBase(request);

    TSearchQuery query;
    query.text = Trim(page.text);
    query.category = page.category;
    query.limit = page.pageSize;
    query.offset = (page.page - 1) * page.pageSize;
    page.failed = !m_store.Search(query, page.results, &page.more);
    response.status = page.failed ? 503 : 200;
    response.set_header("Content-Security-Policy", kPageSecurity);
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(RenderSearchPage(page), "text/html; charset=utf-8");
}

void TRepositoryServer::Describe(const Request& request, Response& response)
{
    const std::string uin = QueryValue(request, "UIN");
    if (!IsProjectUin(uin))
        return Answer(response, 400, "UIN must be PRJ- followed by hexadecimal digits");
    std::string optionLines;
    QByteArray thumbnail;
    bool found = false;
    if (!m_store.Description(uin, optionLines, thumbnail, &found))
        return Answer(response, 500, StatusText(500));
    if (!found)
        return Answer(response, 404, "Unknown project");
    response.set_content(optionLines + DescriptionImageLine(thumbnail), "text/plain; charset=us-ascii");
}

void TRepositoryServer::Thumbnail(const Request& request, Response& response)
{
    const std::string uin = QueryValue(request, "UIN");
    if (!IsProjectUin(uin))
        return Answer(response, 400, "UIN must be PRJ- followed by hexadecimal digits");
    QByteArray thumbnail;
    bool found = false;
    if (!m_store.Thumbnail(uin, thumbnail, &found))
        return Answer(response, 500, StatusText(500));
    if (!found)
        return Answer(response, 404, "Unknown project");
    // a project whose picture was dropped shows the program's own placeholder
    if (thumbnail.isEmpty())
        thumbnail = PlaceholderThumbnail();
    response.set_header("Cache-Control", "max-age=300");
    response.set_content(thumbnail.constData(), static_cast<std::size_t>(thumbnail.size()), "image/jpeg");
}
