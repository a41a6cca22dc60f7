#pragma once

class TProject;

// "Check for new pictures": a finished project is crawled once more for what its
// site has added since. Only the documents where pictures are found are fetched
// again; every address the project knows stays in Links, so nothing known is
// queued twice and no saved or failed picture (a smaller copy among them) is
// fetched again.

// Whether a document or a picture still waits in the queue (initial, deferred,
// or left processing by a crawl that was cut short): such a project is not
// finished, and Start goes on with it.
bool HasWaitingRecords(const TProject& project);

// Sets back to "flsInitial" the starting document and every document that looks
// like a gallery: one on which the crawl found a picture (a record of Pictures
// names it as its Referer), whatever became of that picture. Their attempts and
// results are cleared and "LinksFinished" counts them as unfinished again.
// Returns the number of documents set back.
int PrepareCheckAgain(TProject& project);
