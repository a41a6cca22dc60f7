#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// The key under which a client address is counted: an IPv4 address as itself
// (an IPv4-mapped IPv6 address folded to it), an IPv6 address by its /64 (one
// subscriber's network), anything else as it stands.
std::string AddressKey(std::string_view address);

// At most a given number of counted requests per client key in any minute.
class TRateLimiter final {
public:
    using TClock = std::chrono::steady_clock;

    // perMinute 0: no limit.
    explicit TRateLimiter(int perMinute) : m_perMinute(perMinute) {}

    // True when the client may make one more request at now, which is then counted.
    bool Admit(const std::string& client, TClock::time_point now = TClock::now());
    int PerMinute() const { return m_perMinute; }
    std::size_t ClientsTracked() const;

private:
    void Forget(TClock::time_point now);

    const int m_perMinute;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<TClock::time_point>> m_recent;
    TClock::time_point m_lastSweep{};
};

// At most a number of contributions and of bytes stored per client key in a day,
// counted from the key's first contribution of that day.
class TDailyQuota final {
public:
    using TClock = std::chrono::steady_clock;

    // 0: no limit of that kind.
    TDailyQuota(int projects, std::int64_t bytes) : m_projects(projects), m_bytes(bytes) {}

    // True when the client may store one more contribution of bytes at now, which
    // is then counted.
    bool Admit(const std::string& client, std::int64_t bytes, TClock::time_point now = TClock::now());

private:
    struct TSpent {
        TClock::time_point since;
        int projects = 0;
        std::int64_t bytes = 0;
    };

    const int m_projects;
    const std::int64_t m_bytes;
    std::mutex m_mutex;
    std::unordered_map<std::string, TSpent> m_spent;
    TClock::time_point m_lastSweep{};
};
