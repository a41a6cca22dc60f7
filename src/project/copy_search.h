#pragma once

#include "project/picture_fingerprint.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <string>
#include <vector>

class TProject;

// Looking for the copies of each photograph among a project's saved pictures,
// and removing the smaller ones: what `fotoloom copies NAME [--remove]` and the
// main window's copies window both run. The search touches files only, so that
// the window runs it on the background pool; the removal ends records and runs
// on the project's thread.

// What a search is handed, read from the project on its thread.
struct TCopySearchInput {
    struct TSaved {
        std::string fileID;
        std::string fileName;
        std::string address;
    };
    QString folder;
    std::string uin;
    std::vector<TSaved> saved;  // the saved pictures in the order of Pictures
};
TCopySearchInput CopySearchInput(TProject& project);

// How far a search (or a confirmation) has come, for another thread to show;
// cancel asks it to stop.
struct TCopySearchProgress {
    enum TStep { Fingerprinting, Comparing, Confirming };
    std::atomic<int> step{Fingerprinting};
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> cancel{false};
};

struct TCopyPicture {
    std::string fileID;
    std::string address;
    TPictureFingerprint print;  // its file's name, size in pixels and bytes
};
// A photograph saved more than once: the copy kept (the largest) and the others.
struct TCopyGroup {
    TCopyPicture kept;
    std::vector<TCopyPicture> smaller;  // in the order they were found
};

struct TCopySearch {
    std::vector<TCopyGroup> groups;
    int pictures = 0;  // saved pictures looked at
    int missing = 0;   // saved pictures whose file is not in the folder
    bool cancelled = false;
    QString keepError;  // the fingerprints computed could not be kept for the next time
    int Smaller() const;
    qint64 SmallerBytes() const;
};

// The groups of copies: the fingerprints kept in Info/fingerprints.dat where they
// still stand for their files, the others computed anew (on the background pool)
// and kept for the next time; the pictures compared in the order of Pictures, so
// that on a tie the earlier one is kept. Reads files only: any thread.
TCopySearch FindCopies(const TCopySearchInput& input, TCopySearchProgress* progress = nullptr);

// A smaller copy to remove, and the kept picture its record will name.
struct TCopyRemoval {
    std::string smallerID;
    std::string smallerName;
    std::string keptName;
};
// The smaller copies that still are copies of their kept picture: the files are
// looked at once more, so that nothing goes on a stale fingerprint. The file
// names of the others go to changed. Reads files only: any thread.
std::vector<TCopyRemoval> ConfirmCopies(const QString& folder, const std::vector<TCopyGroup>& groups,
                                        QStringList* changed = nullptr, TCopySearchProgress* progress = nullptr);

struct TCopiesRemoved {
    int removed = 0;
    QStringList errors;  // the files that could not be moved, and why
};
// Moves each smaller copy's file to the desktop's trash and ends its record as
// the crawl ends one (DemoteCopy: "flsFailed", "Smaller copy of " + the kept
// FileName). On the project's thread; the caller holds the project's lock, and
// saves the project.
TCopiesRemoved RemoveCopies(TProject& project, const std::vector<TCopyRemoval>& removals);
