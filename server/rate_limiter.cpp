#include "rate_limiter.h"

namespace {

constexpr auto kWindow = std::chrono::minutes(1);

} // namespace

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
