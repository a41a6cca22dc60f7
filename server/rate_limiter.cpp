/*
 * Counts requests and contributions per client key, each guarded by its object's own mutex so
 * request threads can share one instance. AddressKey turns a client address into that key: an IPv6
 * client's whole /64 shares one count. TRateLimiter keeps a sliding one-minute window of request
 * times per key. TDailyQuota keeps a day's totals per key that start at the key's first attempt.
 */
#include "rate_limiter.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {

constexpr auto kWindow = std::chrono::minutes(1);
constexpr auto kDay = std::chrono::hours(24);

} // namespace

std::string AddressKey(std::string_view address)
{
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // A zone is cut before parsing, so "fe80::1%eth0" is keyed as "fe80::1"; unparseable text
    // falls back to the bracket-stripped address, zone included.
    const std::string text(address.substr(0, address.find('%')));  // no zone
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        char out[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v4, out, sizeof out);
        return out;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::string(address);
    const unsigned char* b = v6.s6_addr;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char out[64] = {};
    if (std::equal(kMapped, kMapped + 12, b)) {
        std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
        return out;
    }
    // Only the first four groups are kept, so "2001:db8:1:2:3::4" and "2001:db8:1:2::9" share the
    // key "2001:db8:1:2::/64".
    std::snprintf(out, sizeof out, "%x:%x:%x:%x::/64", (b[0] << 8) | b[1], (b[2] << 8) | b[3], (b[4] << 8) | b[5],
                  (b[6] << 8) | b[7]);
    return out;
}

bool TRateLimiter::Admit(const std::string& client, TClock::time_point now)
{
    if (m_perMinute <= 0)
        return true;
    std::lock_guard lock(m_mutex);
    // clients quiet for a minute are forgotten, so the table stays as small as the traffic
    if (now - m_lastSweep > kWindow) {
        Forget(now);
        m_lastSweep = now;
    }
    // A refused request records no time, so a client that keeps retrying is admitted again as soon
    // as its oldest time is a minute old. With a limit of 2, calls at 0 s and 10 s pass, 30 s is
    // refused, and 61 s passes.
    std::deque<TClock::time_point>& times = m_recent[client];
    while (!times.empty() && now - times.front() >= kWindow)
        times.pop_front();
    if (static_cast<int>(times.size()) >= m_perMinute)
        return false;
    times.push_back(now);
    return true;
}

std::size_t TRateLimiter::ClientsTracked() const
{
    std::lock_guard lock(m_mutex);
    return m_recent.size();
}

void TRateLimiter::Forget(TClock::time_point now)
{
    for (auto it = m_recent.begin(); it != m_recent.end();) {
        if (it->second.empty() || now - it->second.back() >= kWindow)
            it = m_recent.erase(it);
        else
            ++it;
    }
}

bool TDailyQuota::Admit(const std::string& client, std::int64_t bytes, TClock::time_point now)
{
    if (m_projects <= 0 && m_bytes <= 0)
        return true;
    std::lock_guard lock(m_mutex);
    if (now - m_lastSweep > std::chrono::hours(1)) {
        for (auto it = m_spent.begin(); it != m_spent.end();)
            it = now - it->second.since >= kDay ? m_spent.erase(it) : std::next(it);
        m_lastSweep = now;
    }
    auto [found, fresh] = m_spent.try_emplace(client);
    TSpent& spent = found->second;
    if (fresh || now - spent.since >= kDay)
        spent = TSpent{now, 0, 0};
    // A refused attempt still starts the key's day. With 4194304 bytes allowed and 4000000 spent,
    // a 200000-byte contribution is refused while a 100000-byte one passes.
    if ((m_projects > 0 && spent.projects >= m_projects) || (m_bytes > 0 && spent.bytes + bytes > m_bytes))
        return false;
    ++spent.projects;
    spent.bytes += bytes;
    return true;
}
