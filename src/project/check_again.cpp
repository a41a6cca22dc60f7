/*
 * Sets gallery and starting documents back to initial so a new crawl fetches them again, and tells
 * whether any record still waits in the queue. Picture records are scanned first for the pages
 * they came from; matching documents are then gathered and only afterwards stored.
 */
#include "project/check_again.h"

#include "base/options_list.h"
#include "description/project_options.h"
#include "project/file_record.h"
#include "project/project.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// A record with any one of these tags counts as waiting.
constexpr std::uint8_t kWaiting = tagInitial | tagDeferred | tagProcessing;

bool ListWaits(const TOptionsList* list)
{
    return list && list->FindTagged(kWaiting, 0) >= 0;
}

} // namespace

bool HasWaitingRecords(const TProject& project)
{
    return ListWaits(project.Documents()) || ListWaits(project.Pictures());
}

int PrepareCheckAgain(TProject& project)
{
    TOptionsList* documents = project.Documents();
    TOptionsList* pictures = project.Pictures();
    // With no picture list, galleries stay empty and only starting documents are set back.
    if (!documents)
        return 0;
    // the pages pictures were found on
    std::unordered_set<std::string> galleries;
    TFileRecord record;
    for (int i = 0; pictures && i < pictures->Count(); ++i)
        if (record.FromText(pictures->Get(i)) && !record.Referer.empty())
            galleries.insert(record.Referer);

    // the records first, the writes after: a write may reorder nothing, but the
    // list is not walked while it changes
    std::vector<TFileRecord> again;
    for (int i = 0; i < documents->Count(); ++i) {
        TFileRecord document;
        // Documents already initial are skipped so LinksFinished is not lowered for them.
        if (!document.FromText(documents->Get(i)) || document.Status == flsInitial)
            continue;
        const bool start = document.Referer == EntryPointReferer;
        if (start || galleries.count(document.URL) > 0 || galleries.count(document.Link) > 0)
            again.push_back(std::move(document));
    }
    int finished = GetInteger(project.Options(), Option::LinksFinished);
    for (TFileRecord& document : again) {
        // Only these two statuses were counted as finished: with 10 finished and 3 succeeded
        // documents set back, 7 remain.
        if (document.Status == flsSucceed || document.Status == flsFailed)
            --finished;
        document.Status = flsInitial;
        document.Attempts = 0;
        document.HTTPCode = 0;
        document.ResultText.clear();
        project.StoreRecord(document);
    }
    // The count is clamped at zero.
    SetInteger(project.Options(), Option::LinksFinished, std::max(finished, 0));
    return static_cast<int>(again.size());
}
