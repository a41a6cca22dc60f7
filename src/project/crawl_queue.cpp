/*
 * Decides which addresses enter a crawl and picks, from records tagged by their state, the next
 * document or picture to fetch, the next saved picture to step to, or one at random. Every queue
 * list is reached through QueueList, which gives it RecordStateTag as classifier so that
 * FindTagged can search by state. Changes to the lists are told to the views through TellAdded and
 * TellChanged, batched with THeldChanges where rows are added.
 */
#include "project/project.h"

#include "web/address.h"
#include "project/file_record.h"
#include "settings/app_settings.h"
#include "base/text_convert.h"

#include <chrono>
#include <random>

namespace {

// A record waits when it is tagged initial or deferred; the bits are or-ed so one FindTagged
// matches either.
constexpr std::uint8_t kWaiting = tagInitial | tagDeferred;

} // namespace

TOptionsList& TProject::QueueList(bool pictures)
{
    TOptionsList& list = *m_lists.GetList(pictures ? ProjectList::Pictures : ProjectList::Documents);
    // The classifier is set only when it differs, so any list fetched here can be searched by tag.
    if (list.Classifier() != &RecordStateTag)
        list.SetClassifier(&RecordStateTag);
    return list;
}

bool TProject::AcceptLink(std::string_view address) const
{
    // a site over https is harvested as one over http
    if (AsciiLower(address.substr(0, 7)) != "http://" && AsciiLower(address.substr(0, 8)) != "https://")
        return false;
    // An excluded extension anywhere in the address, not only at its end, rejects it.
    for (std::string_view extension : ExcludedExtensions)
        if (address.find(extension) != std::string_view::npos)
            return false;
    TAddressParts parts;
    if (!SplitAddress(address, parts))
        return false;
    const std::string path = AsciiLower(parts.path);
    // A path holding ".jpg" anywhere counts as a picture's and skips both the domain and the
    // search path checks.
    const bool picturePath = path.find(".jpg") != std::string::npos;
    // documents are followed only inside the domain; pictures come from anywhere
    if (GetInteger(m_options, Option::URLKind) == 0 && !picturePath) {
        const std::string domain = GetString(m_options, Option::Domain);
        // Domain holds hosts separated by spaces (see AdmitLandingHost), and a host passes when it
        // appears anywhere in that text, so a host that is part of a listed one passes too.
        if (domain.empty() || domain.find(AsciiLower(parts.host)) == std::string::npos)
            return false;
    }
    const std::string searchPath = GetString(m_options, Option::SearchPath);
    if (!searchPath.empty() && !picturePath && AsciiLower(address).find(AsciiLower(searchPath)) == std::string::npos)
        return false;
    return true;
}

bool TProject::AdmitLandingHost(std::string_view landingAddress)
{
    const std::string scheme = AsciiLower(landingAddress.substr(0, 8));
    if (scheme.rfind("http://", 0) != 0 && scheme != "https://")
        return false;
    const std::string host = AsciiLower(HostOf(landingAddress));
    std::string domain = GetString(m_options, Option::Domain);
    if (host.empty() || domain.find(host) != std::string::npos)
        return false;
    domain += ' ';
    domain += host;
    SetString(m_options, Option::Domain, domain);
    return true;
}

void TProject::FilterLinks(std::vector<std::string>& links) const
{
    std::vector<std::string> kept;
    kept.reserve(links.size());
    // Accepted links keep their order; the moved-from strings go with the old vector on swap.
    for (std::string& link : links)
        if (AcceptLink(link))
            kept.push_back(std::move(link));
    links.swap(kept);
}

int TProject::GetInsertIndex() const
{
    const int index = GetInteger(m_options, Option::LastInsertedLinkIndex);
    // -1 means no gallery was inserted yet, so galleries go right after the last document
    // processed.
    if (index == -1)
        return GetInteger(m_options, Option::LastDocProcessed);
    return index;
}

void TProject::SetInsertIndex(int index)
{
    SetInteger(m_options, Option::LastInsertedLinkIndex, index);
}

void TProject::AddLinks(const std::vector<std::string>& links, std::string_view referer)
{
    // the new rows reach the views in one batch
    const THeldChanges hold(*this, TRecordList::Documents);
    TOptionsList& documents = QueueList(false);
    TOptionsList& pictures = QueueList(true);
    TOptionsList& known = *m_lists.GetList(ProjectList::Links);
    known.SetCaseSensitive(true);
    known.SetSorted(true);
    std::string_view unused;
    for (const std::string& address : links) {
        // The Links list is sorted and case sensitive, so an address already seen in the same
        // spelling is skipped and each address enters the queue at most once.
        if (!known.AddIfAbsent(address))
            continue;
        TFileRecord record;
        // identifiers made in the same second differ only by their random part:
        // draw again rather than give two records one line name
        while (documents.FindValue(record.FileID, &unused) || pictures.FindValue(record.FileID, &unused))
            record.FileID = "FILE-" + NewFileID();
        record.Link = address;
        record.URL = address;
        record.Referer = std::string(referer);
        record.Status = flsInitial;
        record.Attempts = 0;
        record.Origin = "None";
        // its row comes at the end of the views (none when nobody shows them)
        record.ListItem = TellAdded(TRecordList::Documents, record.FileID);
        const std::string line = record.ToLine();
        // Galleries go right after the last one inserted: with insert index 4 the first goes to 5
        // and the next to 6, keeping their order ahead of the rest. Past the end a gallery is
        // appended and the insert index stays.
        if (record.LooksLikeGallery()) {
            int i = GetInsertIndex() + 1;
            if (i < 0)
                i = 0;
            if (i < documents.Count()) {
                documents.Insert(i, line);
                SetInsertIndex(i);
            } else {
                documents.Add(line);
            }
        } else {
            documents.Add(line);
        }
    }
}

void TProject::AddKnownAddress(std::string_view address)
{
    if (!AcceptLink(address))
        return;
    TOptionsList& known = *m_lists.GetList(ProjectList::Links);
    known.SetCaseSensitive(true);
    known.SetSorted(true);
    known.AddIfAbsent(address);
}

void TProject::NextDocument(TFileRecord& record)
{
    // NoMoreDocuments is the answer when no waiting line reads; otherwise the first one in list
    // order is taken.
    record.Link = NoMoreDocuments;
    TOptionsList& documents = QueueList(false);
    TFileRecord scratch;
    for (int i = documents.FindTagged(kWaiting); i >= 0; i = documents.FindTagged(kWaiting, i + 1)) {
        // a line that does not read is passed over
        if (scratch.FromText(documents.Get(i))) {
            record.Assign(scratch);
            return;
        }
    }
}

void TProject::NextPicture(TFileRecord& record)
{
    record.Link = NoMorePictures;
    TOptionsList& pictures = QueueList(true);
    TFileRecord scratch;
    // every initial picture is tried before any deferred one
    for (int i = pictures.FindTagged(tagInitial); i >= 0; i = pictures.FindTagged(tagInitial, i + 1)) {
        if (scratch.FromText(pictures.Get(i))) {
            record.Assign(scratch);
            // Only an initial picture moves LastPicProcessed; a deferred one leaves it.
            SetInteger(m_options, Option::LastPicProcessed, i);
            return;
        }
    }
    for (int i = pictures.FindTagged(kWaiting); i >= 0; i = pictures.FindTagged(kWaiting, i + 1)) {
        if (scratch.FromText(pictures.Get(i))) {
            record.Assign(scratch);
            return;
        }
    }
}

void TProject::StoreRecord(TFileRecord& record)
{
    SetString(QueueList(record.IsPicture), record.FileID, record.ToText());
    // those who show the list show the line again
    TellChanged(record.IsPicture ? TRecordList::Pictures : TRecordList::Documents, record.FileID, record.ListItem);
}

void TProject::AddRecord(TFileRecord& record)
{
    const TRecordList which = record.IsPicture ? TRecordList::Pictures : TRecordList::Documents;
    // the new row reaches the views once its line is there
    const THeldChanges hold(*this, which);
    // The row is told before the line is set, but the hold sends both to the views together.
    record.ListItem = TellAdded(which, record.FileID);
    SetString(QueueList(record.IsPicture), record.FileID, record.ToText());
}

void TProject::StepPicture(const TFileRecord& current, TFileRecord& found, bool backward)
{
    found.Link = NoMorePictures;
    TOptionsList& pictures = QueueList(true);
    int i = pictures.IndexOfName(current.FileID);
    while (true) {
        // found may be filled from a line that turns out not to be flsSucceed, which is why Link
        // is set to NoMorePictures again when the search runs out.
        i = backward ? pictures.FindTaggedBefore(tagSucceed, i - 1) : pictures.FindTagged(tagSucceed, i + 1);
        if (i < 0) {
            found.Link = NoMorePictures;
            return;
        }
        if (found.FromText(pictures.Get(i)) && found.Status == flsSucceed)
            return;
    }
}

void TProject::RandomPicture(TFileRecord& record)
{
    // Seeded from the clock on each call. flsFailed is the answer when nothing is found; draws
    // repeat freely and stop at the first line that reads as flsSucceed, so after 200 draws a list
    // with few saved pictures may still yield none.
    std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    record.Status = flsFailed;
    TOptionsList& pictures = QueueList(true);
    const int count = pictures.Count();
    if (count == 0)
        return;
    std::uniform_int_distribution<int> draw(0, count - 1);
    TFileRecord scratch;
    // a line that does not read whole is no picture to show
    for (int tries = 0; tries < 200 && record.Status != flsSucceed; ++tries)
        if (scratch.FromText(pictures.Get(draw(random))))
            record.Assign(scratch);
}
