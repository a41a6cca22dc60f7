#pragma once

#include "project/picture_fingerprint.h"

#include <QString>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class TFileRecord;
class TProject;

// The fingerprints of a project's saved pictures live beside its project file, in
// "Info/fingerprints.dat", so that the project file stays as it is and deleting
// the project (Info/*.dat) removes them too. The file is only ever a cache: a
// header names the project's UIN, every entry its file's name, size and time of
// change, and a digest of the whole file closes it; anything that does not match
// is computed anew from the pictures.
namespace Fingerprints {
// "Info/fingerprints.dat" under the project's folder.
QString FilePath(const QString& projectFolder);
// The entries of the file when it is whole and of this project; none otherwise.
std::vector<TPictureFingerprint> Read(const QString& path, const std::string& uin);
bool Write(const QString& path, const std::string& uin, const std::vector<TPictureFingerprint>& prints,
           QString* error = nullptr);
// The fingerprint of each file name in folder: the stored one when the file still
// has its size and time of change, else computed anew (on the background pool);
// none for a file that is not there. rebuilt counts those computed; done, when
// given, counts the names settled so far (from any thread), and cancel, when set,
// stops the computing (the names left have none).
std::vector<std::optional<TPictureFingerprint>> Collect(const QString& folder, const std::vector<std::string>& fileNames,
                                                        const std::vector<TPictureFingerprint>& stored,
                                                        int* rebuilt = nullptr, std::atomic<int>* done = nullptr,
                                                        const std::atomic<bool>* cancel = nullptr);
} // namespace Fingerprints

// The saved pictures of a project as groups of copies, each with the one picture
// kept: the largest (most pixels, then most bytes; on a tie the one inserted
// first). Pictures are inserted one at a time; a candidate found by its
// fingerprint's top is decoded whole (once; the index keeps the signature) and
// compared with the kept picture's file pixel by pixel. A picture coded like
// another is its copy only with the same coded data, so pictures come without
// their tops where they may: a top is decoded, from the bytes given or the kept
// picture's file, only once a picture of its shape coded otherwise is there.
class TCopyIndex final {
public:
    explicit TCopyIndex(QString folder) : m_folder(std::move(folder)) {}

    // What inserting a picture found: nothing (a picture of its own), or the group
    // it joined, with the picture of the group that loses its file (the new one, or
    // the one kept until now).
    struct TInsertResult {
        bool copy = false;
        std::string kept;     // FileID of the picture the group keeps
        std::string smaller;  // FileID of the one that loses its file
        // smaller copies of the group found before, whose kept picture is now this one
        std::vector<std::string> regrouped;
    };
    // bytes: the picture's file when the caller has it read (else it is read here
    // when needed).
    TInsertResult Insert(const std::string& fileID, const TPictureFingerprint& print, const QByteArray* bytes = nullptr);
    // Adds a picture as kept without looking for copies (pictures already there).
    void AddKept(const std::string& fileID, const TPictureFingerprint& print);

    struct TGroup {
        std::string kept;
        std::vector<std::string> smaller;  // in the order they were found
    };
    // The groups of more than one picture, in the order their first picture came.
    std::vector<TGroup> Groups() const;
    const TPictureFingerprint* Find(const std::string& fileID) const;
    // Every fingerprint inserted, kept or not, for the fingerprint file.
    std::vector<TPictureFingerprint> AllFingerprints() const;

private:
    static constexpr std::size_t kBlocks = TPictureFingerprint::kSide / TPictureFingerprint::kStripRows;
    struct TEntry {
        std::string fileID;
        TPictureFingerprint print;
        int group = -1;  // index into m_groups; -1 while alone
        std::array<int, kBlocks> blocks{};  // the top's block sums, a cheap first look
        int brightness = 0;  // the top's mean, the key of m_byBrightness
        bool listed = false;       // in the candidates' lists
        bool byBrightness = false;  // in m_byBrightness (its top is known)
    };
    // The pictures listed that are coded one way: their size, how many, and those
    // of them whose tops are not known yet (some may have been signed or unlisted
    // since).
    struct TCoding {
        int width = 0;
        int height = 0;
        int count = 0;
        std::vector<std::size_t> unsigned_;
    };
    // Aspect ratios in steps of the copies' tolerance: two pictures whose aspects
    // are alike fall into the same step or next to each other.
    static int AspectStep(int width, int height);
    static std::uint64_t CodingKey(const TPictureFingerprint& print);
    // Whether a picture of print's shape but coded otherwise is listed.
    bool OthersAlike(const TPictureFingerprint& print) const;
    // Decodes the tops of the listed pictures of print's shape coded otherwise.
    void SignOthersAlike(const TPictureFingerprint& print);
    // Decodes an entry's top from its file (or bytes); one that does not decode is unlisted.
    bool SignEntry(std::size_t entry, const QByteArray& bytes);
    void ListByBrightness(std::size_t entry);
    static std::array<int, kBlocks> Blocks(const TPictureFingerprint& print);
    static int Brightness(const TPictureFingerprint& print);
    QByteArray ReadFile(const std::string& fileName) const;
    void Index(std::size_t entry);
    // out of the candidates' lists (m_byBrightness, m_byDigest, m_byCoding), still found by ID
    void Unlist(std::size_t entry);
    void Unindex(std::size_t entry);

    QString m_folder;
    std::vector<TEntry> m_entries;              // kept pictures only
    std::unordered_map<std::string, std::size_t> m_byID;
    std::multimap<int, std::size_t> m_byBrightness;
    std::unordered_multimap<std::string, std::size_t> m_byDigest;  // pictures whose coding did not read
    std::unordered_multimap<std::uint64_t, std::size_t> m_byCoding;  // by CodingKey
    std::unordered_map<std::uint64_t, TCoding> m_codings;              // by encoding
    std::unordered_map<int, int> m_listedByStep;       // pictures listed, by AspectStep
    std::unordered_map<int, std::vector<std::uint64_t>> m_codingsByStep;  // encodings, by AspectStep
    std::vector<TGroup> m_groups;
    std::vector<std::string> m_order;           // group keys in their first picture's order
    std::map<std::string, TPictureFingerprint> m_removed;  // smaller copies' fingerprints
};

// Ends a picture that is a smaller copy: its file goes (into the desktop's trash
// when toTrash), its record ends "flsFailed" with "Smaller copy of " and the kept
// picture's FileName, its own FileName cleared so it is never fetched again.
// "PicsFinished" stays. False when the record is not a saved picture.
bool DemoteCopy(TProject& project, const std::string& smallerID, const std::string& keptFileName, bool toTrash,
                QString* error = nullptr);

// A smaller copy ended before names the picture its group keeps now.
void RenameKeptCopy(TProject& project, const std::string& smallerID, const std::string& keptFileName);

// Whether the record is a picture ended as a smaller copy ("Smaller copy of ...").
bool IsSmallerCopy(const TFileRecord& record);
// The saved picture that a smaller copy's record names as kept; false when there
// is none (the record is no smaller copy, or the kept picture is gone too).
bool FindKeptCopy(const TProject& project, const TFileRecord& smaller, TFileRecord& kept);

// The saved pictures of a project in the order of its Pictures list: FileID and FileName.
std::vector<std::pair<std::string, std::string>> SavedPictures(const TProject& project);

// Told of each picture a crawl has saved (its record written back as
// "flsSucceed"), on the GUI thread, and of the crawl's end.
class TSavedPictureHook {
public:
    virtual ~TSavedPictureHook() = default;
    // bytes: the picture as saved (none: it is read from its file)
    virtual void PictureSaved(const TFileRecord& record, const QByteArray& bytes) = 0;
    // Everything told so far is settled in the project before this returns.
    virtual void CrawlEnding() = 0;
};

// Keeps one copy of each photograph while a crawl runs: fingerprints each saved
// picture on the background pool and settles the results in the project one at a
// time, in the order the pictures were saved.
std::unique_ptr<TSavedPictureHook> MakeCopyKeeper(TProject& project);
