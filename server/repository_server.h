#pragma once

#include "rate_limiter.h"
#include "repository_store.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

struct MHD_Daemon;
struct MHD_Connection;

struct TServerConfig {
    std::string host = "127.0.0.1";
    int port = 8642;                        // 0: any free port
    std::string basePath = "/plm/catalog/";  // begins and ends with "/"
    // "http(s)://host[:port]/path/" under which the users reach the repository (a
    // proxy's address); empty: the listening address and the base path
    std::string publicUrl;
    int maxPerMinute = 30;                   // contributions and ratings per client address; 0: no limit
    int maxProjectsPerDay = 100;             // contributions per client address a day; 0: no limit
    std::int64_t maxBytesPerDay = 4 * 1024 * 1024;  // bytes stored per client address a day; 0: no limit
    std::string trustedProxy;               // a peer whose X-Forwarded-For names the client
    int threads = 8;
    int maxConnections = 1024;               // open connections at once
    int maxPerAddress = 16;                  // open connections from one client address
    int requestSeconds = 10;                 // a whole request arrives within this
    int idleSeconds = 5;                     // a kept-alive connection closes after this without a request
    std::size_t maxBodyBytes = 1024 * 1024;
};

// The bounds on a request's head, checked before the body is read.
inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 32 * 1024;
inline constexpr int kMaxHeaders = 100;

// The repository's HTTP side: contributions, ratings, the search page, the
// descriptions and the thumbnails, under the base path. Event-driven: a
// connection holds a thread only while its whole request is being answered, so
// slow or idle clients take memory bounded per connection and no worker.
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

    // One request, as the handlers see it.
    struct TExchange;
    // One open connection: where it comes from and since when it owes a request.
    struct TConnectionState;

private:
    void Route(TExchange& exchange);
    void Contribute(TExchange& exchange);
    void Rate(TExchange& exchange);
    void Search(TExchange& exchange);
    void Describe(TExchange& exchange);
    void Thumbnail(TExchange& exchange);
    std::string ClientAddress(const TExchange& exchange) const;
    void CutLateRequests();

    friend struct TServerCallbacks;

    TServerConfig m_config;
    TRepositoryStore& m_store;
    TRateLimiter m_limiter;
    TDailyQuota m_quota;
    std::string m_linkBase;  // "plm://host:port/plm/catalog/"
    int m_port = 0;
    int m_listenSocket = -1;
    MHD_Daemon* m_daemon = nullptr;

    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stopRequested = false;

    std::mutex m_connectionMutex;
    std::unordered_set<TConnectionState*> m_connections;
    std::unordered_map<std::string, int> m_perAddress;
};
