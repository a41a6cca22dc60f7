#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// At most a given number of counted requests per client address in any minute.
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
