#pragma once

#include "rate_limiter.h"
#include "repository_store.h"

#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
}

struct TServerConfig {
    std::string host = "127.0.0.1";
    int port = 8642;                        // 0: any free port
    std::string basePath = "/plm/catalog/";  // begins and ends with "/"
    int maxPerMinute = 30;                   // contributions and ratings per client address; 0: no limit
    std::string trustedProxy;               // a peer whose X-Forwarded-For names the client
    int threads = 8;
    std::size_t maxBodyBytes = 1024 * 1024;
};

// The repository's HTTP side: contributions, ratings, the search page, the
// descriptions and the thumbnails, under the base path.
class TRepositoryServer final {
public:
    TRepositoryServer(TServerConfig config, TRepositoryStore& store);
    ~TRepositoryServer();
    TRepositoryServer(const TRepositoryServer&) = delete;
    TRepositoryServer& operator=(const TRepositoryServer&) = delete;

    // Takes the address; false when it cannot be listened on.
    bool Bind();
    // The port taken (the free one chosen for port 0).
    int Port() const { return m_port; }
    // Serves until Stop; false when serving could not go on.
    bool Serve();
    // Safe from any thread.
    void Stop();

private:
    void Contribute(const httplib::Request& request, httplib::Response& response, const std::string& body);
    void Rate(const httplib::Request& request, httplib::Response& response);
    void Search(const httplib::Request& request, httplib::Response& response);
    void Describe(const httplib::Request& request, httplib::Response& response);
    void Thumbnail(const httplib::Request& request, httplib::Response& response);
    std::string ClientAddress(const httplib::Request& request) const;
    std::string DescriptionBase(const httplib::Request& request) const;

    TServerConfig m_config;
    TRepositoryStore& m_store;
    TRateLimiter m_limiter;
    std::unique_ptr<httplib::Server> m_http;
    int m_port = 0;
    int m_listenSocket = -1;
};
