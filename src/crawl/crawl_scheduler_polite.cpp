// The scheduler's courtesy to the sites it crawls: the pauses hosts ask for and
// their robots.txt.
#include "crawl/crawl_scheduler.h"

#include "settings/app_settings.h"
#include "settings/settings_keys.h"
#include "base/text_convert.h"

#include <utility>

bool TCrawlScheduler::ObeysRobots() const
{
    switch (m_robotsPolicy) {
    case TRobotsPolicy::Ignore:
        return false;
    case TRobotsPolicy::Obey:
        return true;
    case TRobotsPolicy::FollowSetting:
        break;
    }
    return GetBoolean(Settings(), Setting::ObeyRobots);
}

bool TCrawlScheduler::SlotWaits(const TThreadHeader& h) const
{
    return h.SlotIndex >= 1 && h.SlotIndex <= kSlots && m_slotWaits[static_cast<std::size_t>(h.SlotIndex - 1)];
}

// The slot's record was handed out: it is fetched now, or waits in its slot (busy,
// so that the crawl neither ends nor hands it out twice) until its host may be
// asked and its site's rules are known.
void TCrawlScheduler::BeginFetch(TThreadHeader& h)
{
    bool& waits = m_slotWaits[static_cast<std::size_t>(h.SlotIndex - 1)];
    TFileRecord& r = h.SlotRecord;
    const QString link = ToQString(r.Link);
    const QString host = HostKey(link);
    if (const std::uint32_t left = m_hostWaits.Left(host, Now()); left > 0) {
        waits = true;
        ShowWait(h, QStringLiteral("Waiting %1 s for %2").arg((left + 999) / 1000).arg(host));
        return;
    }
    const bool obeyRobots = ObeysRobots();
    if (obeyRobots) {
        m_robots.SetLimits(m_httpLimits, GetInteger(Settings(), Setting::MaxTimeOut));
        switch (m_robots.Check(link)) {
        case TRobotsCache::TVerdict::Pending:
            waits = true;
            ShowWait(h, QStringLiteral("Reading robots.txt of %1").arg(host));
            return;
        case TRobotsCache::TVerdict::Refused:
            waits = false;
            r.Status = flsFailed;
            r.ResultText = "Refused by robots.txt";
            h.MarkDone();
            return;
        case TRobotsCache::TVerdict::Allowed:
            break;
        }
    }
    waits = false;
    CheckRedirects(h, obeyRobots);
    h.StartTick = Now();
    h.Worker->Fetch();
}

// A redirect may land on another site (another scheme, host or port): that site's
// robots.txt is read and obeyed before the redirected request is made.
void TCrawlScheduler::CheckRedirects(TThreadHeader& h, bool obeyRobots)
{
    using TVerdict = THttpClient::TRedirectVerdict;
    THttpClient& http = h.Worker->HTTP();
    if (!obeyRobots) {
        http.SetRedirectCheck(nullptr);
        return;
    }
    http.SetRedirectCheck(
        [this, &h](const QUrl& target) {
            switch (m_robots.Check(target.toString(QUrl::FullyEncoded))) {
            case TRobotsCache::TVerdict::Pending:
                ShowWait(h, QStringLiteral("Reading robots.txt of %1").arg(target.host().toLower()));
                return TVerdict::Wait;
            case TRobotsCache::TVerdict::Refused:
                return TVerdict::Refuse;
            case TRobotsCache::TVerdict::Allowed:
                break;
            }
            return TVerdict::Follow;
        },
        QStringLiteral("Refused by robots.txt"));
}

// A site's robots.txt is known: the slots that waited for it go on, and so do the
// transfers whose redirect waited for it.
void TCrawlScheduler::GoOnWaiting()
{
    if (!m_active || m_stopRequested)
        return;
    for (auto& slot : m_slots) {
        if (!slot || slot->State != slotBusy)
            continue;
        if (SlotWaits(*slot))
            BeginFetch(*slot);
        else if (slot->Worker && slot->Worker->HTTP().RedirectHeld())
            slot->Worker->HTTP().RecheckRedirect();
    }
}

// A 429 or 503 answer asked for a pause: nothing more starts on its host (the
// address asked, and the one that answered after redirects) until it is over.
void TCrawlScheduler::HoldHostAsked(TThreadHeader& h)
{
    const std::int64_t seconds = std::exchange(h.RetryAfterSeconds, -1);
    if (seconds <= 0)
        return;
    m_hostWaits.Hold(HostKey(ToQString(h.SlotRecord.Link)), seconds, Now());
    if (h.Worker)
        m_hostWaits.Hold(HostKey(h.Worker->HTTP().CurrentAddress()), seconds, Now());
}

void TCrawlScheduler::ShowWait(TThreadHeader& h, const QString& text)
{
    QString& label = m_addressLabels[static_cast<std::size_t>(h.SlotIndex - 1)];
    if (label == text)
        return;
    label = text;
    emit SlotAddress(h.SlotIndex, text);
}
