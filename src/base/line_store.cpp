/*
 * Keeps an ordered list of text lines, each in its own heap node, with node pointers grouped into
 * chunks of at most kChunkMax. A Fenwick tree over the chunk line counts maps a list position to a
 * chunk and offset in logarithmic time. A lazily built TNameIndex finds the first line carrying a
 * given name (the text before the first '='), and every insert, delete and replace keeps it
 * current. Per-chunk tag bit counts let tag searches skip whole chunks. Snapshots copy only node
 * pointers; a global counter and kept list delay freeing nodes until the last live snapshot is
 * released.
 */
#include "base/line_store.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Lines one chunk can hold; a full chunk is split in half before an insert inside it.
constexpr int kChunkMax = 512;
// Lists shorter than this are searched by name line by line; a hash index would
// cost more than it saves.
constexpr int kIndexThreshold = 48;

// True when every byte is below 0x80; an empty view counts as ASCII.
bool IsAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Lowers only 'A' to 'Z'; every other byte, including non-ASCII ones, is returned unchanged.
unsigned char AsciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Case folding of a name that holds non-ASCII bytes: UTF-8 when the bytes are
// valid UTF-8, Latin-1 otherwise, so that no two different byte strings fold
// together by decoding errors.
QByteArray FoldedUtf8(std::string_view s)
{
    const QByteArrayView view(s.data(), static_cast<qsizetype>(s.size()));
    // For ASCII input both decodings give the same text, so folding ASCII yields exactly what
    // AsciiLower would, and names that take different paths still compare and hash alike.
    const QString text = view.isValidUtf8() ? QString::fromUtf8(view) : QString::fromLatin1(view);
    return text.toCaseFolded().toUtf8();
}

// Mixes each byte in by xor, then multiplies by an odd constant; callers seed h with kHashSeed.
std::uint64_t HashBytes(std::uint64_t h, const unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

constexpr std::uint64_t kHashSeed = 0xcbf29ce484222325ULL;

// Final scramble so that the low bits used for the slot number and the top 16 bits kept as a tag
// both depend on every input byte.
std::uint64_t Mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

// Byte order, with a proper prefix sorting first: "ab" < "abc". The n > 0 guard keeps memcmp off
// the data of empty views.
int CompareBytes(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    if (n > 0) {
        const int c = std::memcmp(a.data(), b.data(), n);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Case-insensitive three-way compare: ASCII pairs are compared byte by byte after lowering, and
// any pair holding a non-ASCII byte is compared by its folded UTF-8 bytes.
int CompareNoCase(std::string_view a, std::string_view b)
{
    if (IsAscii(a) && IsAscii(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char x = AsciiLower(static_cast<unsigned char>(a[i]));
            const unsigned char y = AsciiLower(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        if (a.size() == b.size())
            return 0;
        return a.size() < b.size() ? -1 : 1;
    }
    const QByteArray fa = FoldedUtf8(a);
    const QByteArray fb = FoldedUtf8(b);
    return CompareBytes(std::string_view(fa.constData(), fa.size()), std::string_view(fb.constData(), fb.size()));
}

} // namespace

// Header of one line; the text bytes follow it in the same allocation, with no terminating NUL, so
// Text() relies on size alone.
struct TLineNode {
    // Chunk that currently lists this node; SplitChunk, Sort and the insert paths update it when
    // the node moves.
    TLineChunk* chunk;
    std::uint32_t size;
    // Bit mask given by the classifier; each set bit is counted in the chunk's tagCount.
    std::uint8_t tag;
    std::uint8_t slack;  // bytes allocated after the text, for a longer line in its place
    std::uint8_t reserved[2];

    // The text starts right after the 16-byte header.
    const char* Data() const { return reinterpret_cast<const char*>(this + 1); }
    char* Data() { return reinterpret_cast<char*>(this + 1); }
    std::string_view Text() const { return std::string_view(Data(), size); }
};
static_assert(sizeof(TLineNode) == 16, "line header stays small: big lists hold millions");

// One run of consecutive lines. index is the chunk's position in m_chunks, kept by
// RebuildChunkIndex, and count is the number of used entries in nodes.
struct TLineChunk {
    int index = 0;
    int count = 0;
    // tagCount[b] counts the lines of this chunk whose tag has bit b set.
    std::uint32_t tagCount[8] = {};
    TLineNode* nodes[kChunkMax];
};

TListIndexError::TListIndexError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")")
{
}

// Name is the text before the first '='. hasName separates "=x" (empty name, has a name) from "x"
// (no name). For "a=b=c" the name is "a".
std::string_view LineName(std::string_view line, bool* hasName)
{
    const std::size_t eq = line.find('=');
    if (hasName)
        *hasName = eq != std::string_view::npos;
    if (eq == std::string_view::npos)
        return {};
    return line.substr(0, eq);
}

// Everything after the first '='; "a=b=c" gives "b=c", and a line without '=' gives an empty view.
std::string_view LineValue(std::string_view line)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return {};
    return line.substr(eq + 1);
}

// Hash index from line names to the first line carrying each name. Names held by
// more than one line are counted aside; only removing the first of such lines
// needs a scan to find its successor. A slot keeps 16 bits of its name's hash
// beside the line's address, so probing past other names reads no line.
class TNameIndex {
public:
    // Returned by FindSlot and SlotHolding when no slot holds the name or node.
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

    explicit TNameIndex(const TLineStore& store) : m_store(store) {}

    // Capacity is the smallest power of two, at least 16, with capacity * 3 >= count * 4 + 4: for
    // 48 lines that is 128. Lines are added in list order, so the first line met for each name
    // takes the slot and later ones only raise m_extra.
    void Build()
    {
        std::size_t capacity = 16;
        while (capacity * 3 < static_cast<std::size_t>(m_store.Count()) * 4 + 4)
            capacity *= 2;
        m_slots.assign(capacity, 0);
        m_used = 0;
        m_extra.clear();
        for (TLineChunk* chunk : m_store.m_chunks)
            for (int i = 0; i < chunk->count; ++i)
                AddInOrder(chunk->nodes[i]);
    }

    // the slot holding the first line of that name, kNoSlot when none
    std::size_t FindSlot(std::string_view name) const
    {
        const std::size_t slot = SlotOf(name, Hash(name));
        return m_slots[slot] ? slot : kNoSlot;
    }
    // The slot must be occupied; callers pass a slot got from FindSlot or SlotHolding.
    TLineNode* At(std::size_t slot) const { return NodeOf(m_slots[slot]); }
    // the line in slot was replaced in place by one of the same name
    void Reseat(std::size_t slot, TLineNode* node) { m_slots[slot] = Pack(node, m_slots[slot] >> 48); }

    TLineNode* Find(std::string_view name) const
    {
        const std::size_t slot = FindSlot(name);
        return slot == kNoSlot ? nullptr : At(slot);
    }

    // node has just entered the list at its position
    void Added(TLineNode* node)
    {
        bool hasName = false;
        const std::string_view name = LineName(node->Text(), &hasName);
        if (!hasName)
            return;
        const std::uint64_t hash = Hash(name);
        const std::size_t slot = SlotOf(name, hash);
        if (m_slots[slot] == 0) {
            Place(slot, node, hash);
            return;
        }
        ++m_extra[Key(name)];
        if (m_store.PositionOf(node) < m_store.PositionOf(At(slot)))
            Reseat(slot, node);
    }

    // node has just left the list (it is not freed yet)
    void Removed(TLineNode* node)
    {
        bool hasName = false;
        const std::string_view name = LineName(node->Text(), &hasName);
        if (!hasName)
            return;
        const std::size_t slot = SlotOf(name, Hash(name));
        if (m_slots[slot] == 0)
            return;
        const std::string key = Key(name);
        const auto extra = m_extra.find(key);
        // When the removed line was first with no duplicates, the slot is emptied; when it was a
        // duplicate, only the extra count drops.
        if (At(slot) == node) {
            if (extra == m_extra.end()) {
                Erase(slot);
                return;
            }
            if (--extra->second == 0)
                m_extra.erase(extra);
            Reseat(slot, m_store.FirstNodeNamed(name, node));
        } else if (extra != m_extra.end()) {
            if (--extra->second == 0)
                m_extra.erase(extra);
        }
    }

    // the slot that holds node as the first line of its name, kNoSlot when none;
    // name is node's name
    std::size_t SlotHolding(const TLineNode* node, std::string_view name) const
    {
        const std::size_t slot = SlotOf(name, Hash(name));
        return At(slot) == node ? slot : kNoSlot;
    }

    // newNode has taken oldNode's place in the list
    void Replaced(TLineNode* oldNode, TLineNode* newNode)
    {
        bool oldHas = false;
        bool newHas = false;
        const std::string_view oldName = LineName(oldNode->Text(), &oldHas);
        const std::string_view newName = LineName(newNode->Text(), &newHas);
        // An equal name keeps the same slot, which changes only when the old node was the first of
        // its name; otherwise the change is handled as a removal followed by an addition.
        if (oldHas && newHas && m_store.NamesEqual(oldName, newName)) {
            const std::size_t slot = SlotOf(newName, Hash(newName));
            if (At(slot) == oldNode)
                Reseat(slot, newNode);
            return;
        }
        Removed(oldNode);
        Added(newNode);
    }

private:
    // The slot word holds the node address in its low 48 bits and the hash tag in the top 16. A
    // non-null node makes the word non-zero, so 0 marks an empty slot.
    static std::uint64_t Pack(const TLineNode* node, std::uint64_t tag)
    {
        return (tag << 48) | reinterpret_cast<std::uintptr_t>(node);
    }
    static TLineNode* NodeOf(std::uint64_t slot)
    {
        return reinterpret_cast<TLineNode*>(static_cast<std::uintptr_t>(slot & 0x0000FFFFFFFFFFFFULL));
    }

    // The hash must agree with NamesEqual: bytes as they are when case-sensitive, ASCII-lowered
    // bytes for pure ASCII names, folded UTF-8 otherwise.
    std::uint64_t Hash(std::string_view name) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(name.data());
        if (m_store.m_caseSensitive)
            return Mix(HashBytes(kHashSeed, p, name.size()));
        if (IsAscii(name)) {
            std::uint64_t h = kHashSeed;
            for (unsigned char c : name) {
                h ^= AsciiLower(c);
                h *= 0x100000001b3ULL;
            }
            return Mix(h);
        }
        const QByteArray folded = FoldedUtf8(name);
        return Mix(HashBytes(kHashSeed, reinterpret_cast<const unsigned char*>(folded.constData()),
                             static_cast<std::size_t>(folded.size())));
    }

    std::uint64_t HashOfNode(const TLineNode* node) const { return Hash(LineName(node->Text())); }

    // Key for m_extra, formed by the same folding as Hash, so names equal under NamesEqual share
    // one entry.
    std::string Key(std::string_view name) const
    {
        if (m_store.m_caseSensitive)
            return std::string(name);
        if (IsAscii(name)) {
            std::string key(name);
            for (char& c : key)
                c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
            return key;
        }
        const QByteArray folded = FoldedUtf8(name);
        return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
    }

    // the slot holding name, or the empty slot where it would go
    std::size_t SlotOf(std::string_view name, std::uint64_t hash) const
    {
        const std::size_t mask = m_slots.size() - 1;
        const std::uint64_t tag = hash >> 48;
        std::size_t i = hash & mask;
        while (const std::uint64_t slot = m_slots[i]) {
            if ((slot >> 48) == tag && m_store.NamesEqual(LineName(NodeOf(slot)->Text()), name))
                return i;
            i = (i + 1) & mask;
        }
        return i;
    }

    // Used only by Build, where lines arrive in list order, so no position comparison is needed.
    void AddInOrder(TLineNode* node)
    {
        bool hasName = false;
        const std::string_view name = LineName(node->Text(), &hasName);
        if (!hasName)
            return;
        const std::uint64_t hash = Hash(name);
        const std::size_t slot = SlotOf(name, hash);
        if (m_slots[slot] == 0)
            Place(slot, node, hash);
        else
            ++m_extra[Key(name)];
    }

    // Grows once more than three quarters of the slots are used, so every probe ends at an empty
    // slot.
    void Place(std::size_t slot, TLineNode* node, std::uint64_t hash)
    {
        m_slots[slot] = Pack(node, hash >> 48);
        ++m_used;
        if (m_used * 4 > m_slots.size() * 3)
            Grow();
    }

    // Doubles the table and reinserts each entry at its new home by rehashing its line's name; the
    // names are all different, so no equality check is needed.
    void Grow()
    {
        std::vector<std::uint64_t> old;
        old.swap(m_slots);
        m_slots.assign(old.size() * 2, 0);
        const std::size_t mask = m_slots.size() - 1;
        for (std::uint64_t slot : old) {
            if (!slot)
                continue;
            const std::uint64_t hash = HashOfNode(NodeOf(slot));
            std::size_t i = hash & mask;
            while (m_slots[i])
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    // backward-shift deletion keeps every probe chain unbroken without tombstones
    void Erase(std::size_t slot)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t hole = slot;
        std::size_t i = (slot + 1) & mask;
        while (const std::uint64_t entry = m_slots[i]) {
            const std::size_t home = HashOfNode(NodeOf(entry)) & mask;
            // move the entry into the hole when its home lies cyclically outside (hole, i]
            const bool inRange = (hole <= i) ? (home > hole && home <= i) : (home > hole || home <= i);
            if (!inRange) {
                m_slots[hole] = entry;
                hole = i;
            }
            i = (i + 1) & mask;
        }
        m_slots[hole] = 0;
        --m_used;
    }

    // The index reads the store's chunks and case setting, so it must not outlive the store; the
    // store resets it before freeing nodes.
    const TLineStore& m_store;
    std::vector<std::uint64_t> m_slots;
    std::size_t m_used = 0;
    // For each folded name, the number of lines beyond the first that carry it; names held by one
    // line have no entry.
    std::unordered_map<std::string, int> m_extra;
};

TLineStore::TLineStore() = default;

// The index is dropped first because it points at the nodes freed below.
TLineStore::~TLineStore()
{
    m_index.reset();
    for (TLineChunk* chunk : m_chunks) {
        for (int i = 0; i < chunk->count; ++i)
            FreeNode(chunk->nodes[i]);
        delete chunk;
    }
}

// Example: a 20-byte line gives want 36 and take ((36 + 8 + 15) & ~15) - 8 = 40, so slack is 4.
// slack never exceeds 15, so it fits its byte.
TLineNode* TLineStore::MakeNode(std::string_view line) const
{
    // the allocator hands out blocks of 16 bytes less its 8-byte header: asking for
    // all of the block costs nothing and leaves room for a slightly longer line
    const std::size_t want = sizeof(TLineNode) + line.size();
    const std::size_t take = ((want + 8 + 15) & ~std::size_t(15)) - 8;
    void* memory = ::operator new(take);
    auto* node = new (memory) TLineNode;
    node->chunk = nullptr;
    node->size = static_cast<std::uint32_t>(line.size());
    node->slack = static_cast<std::uint8_t>(take - want);
    // With no classifier every tag is 0, and tag searches find nothing.
    node->tag = m_classifier ? m_classifier(line) : 0;
    if (!line.empty())
        std::memcpy(node->Data(), line.data(), line.size());
    return node;
}

namespace {

// Nodes let go while snapshots live wait here for the last of them to end.
std::atomic<int> g_liveSnapshots{0};
// Guards g_keptNodes and the zero-to-nonzero changes of g_liveSnapshots, so a node is either kept
// or freed, never lost.
std::mutex g_keptMutex;
std::vector<TLineNode*> g_keptNodes;

// Undoes MakeNode: the header's destructor, then the raw block from ::operator new.
void DeleteNode(TLineNode* node)
{
    node->~TLineNode();
    ::operator delete(node);
}

} // namespace

// Checks the count once without the lock for the common no-snapshot case, then again under the
// lock, because Snapshot raises the count while holding it.
void TLineStore::FreeNode(TLineNode* node) const
{
    // acquire: a snapshot released on another thread has finished reading its nodes
    if (g_liveSnapshots.load(std::memory_order_acquire) > 0) {
        const std::lock_guard<std::mutex> lock(g_keptMutex);
        if (g_liveSnapshots.load(std::memory_order_relaxed) > 0) {
            g_keptNodes.push_back(node);
            return;
        }
    }
    DeleteNode(node);
}

// The count is raised before any pointer is copied, so a node freed from now on is kept until this
// snapshot is released. Only pointers are copied, chunk by chunk in list order.
TLinesSnapshot TLineStore::Snapshot() const
{
    TLinesSnapshot snapshot;
    {
        const std::lock_guard<std::mutex> lock(g_keptMutex);
        g_liveSnapshots.fetch_add(1, std::memory_order_relaxed);
    }
    snapshot.m_holds = true;
    snapshot.m_textBytes = m_textBytes;
    snapshot.m_nodes.resize(static_cast<std::size_t>(m_count));
    const TLineNode** out = snapshot.m_nodes.data();
    for (const TLineChunk* chunk : m_chunks) {
        std::memcpy(static_cast<void*>(out), chunk->nodes, sizeof(TLineNode*) * static_cast<std::size_t>(chunk->count));
        out += chunk->count;
    }
    return snapshot;
}

TLinesSnapshot::TLinesSnapshot() = default;

TLinesSnapshot::~TLinesSnapshot()
{
    Release();
}

// The moved-from snapshot gives up its hold, so only one of the two will lower the live count.
TLinesSnapshot::TLinesSnapshot(TLinesSnapshot&& other) noexcept
    : m_nodes(std::move(other.m_nodes)), m_textBytes(other.m_textBytes), m_holds(other.m_holds)
{
    other.m_nodes.clear();
    other.m_holds = false;
}

TLinesSnapshot& TLinesSnapshot::operator=(TLinesSnapshot&& other) noexcept
{
    if (this != &other) {
        // Releases this snapshot's own hold before taking over the other's.
        Release();
        m_nodes = std::move(other.m_nodes);
        m_textBytes = other.m_textBytes;
        m_holds = other.m_holds;
        other.m_nodes.clear();
        other.m_holds = false;
    }
    return *this;
}

// Safe to call repeatedly: m_holds makes the count drop once. Whoever drops the count from 1 to 0
// takes every kept node and deletes them outside the lock.
void TLinesSnapshot::Release()
{
    m_nodes.clear();
    m_nodes.shrink_to_fit();
    if (!m_holds)
        return;
    m_holds = false;
    std::vector<TLineNode*> kept;
    {
        const std::lock_guard<std::mutex> lock(g_keptMutex);
        // release: this snapshot's reads are done before any node is freed
        if (g_liveSnapshots.fetch_sub(1, std::memory_order_release) == 1)
            kept.swap(g_keptNodes);
    }
    for (TLineNode* node : kept)
        DeleteNode(node);
}

// std::vector::at throws std::out_of_range for an index outside the snapshot.
std::string_view TLinesSnapshot::Get(int index) const
{
    return m_nodes.at(static_cast<std::size_t>(index))->Text();
}

// Number of snapshots not yet released, across all stores.
int TLinesSnapshot::Live()
{
    return g_liveSnapshots.load();
}

// Nodes waiting for the last snapshot to end.
std::size_t TLinesSnapshot::KeptNodes()
{
    const std::lock_guard<std::mutex> lock(g_keptMutex);
    return g_keptNodes.size();
}

// Adds delta to the count of each bit set in tag; a tag of 0 changes nothing.
void TLineStore::CountTag(TLineChunk* chunk, std::uint8_t tag, int delta) const
{
    for (int bit = 0; bit < 8; ++bit)
        if (tag & (1u << bit))
            chunk->tagCount[bit] = static_cast<std::uint32_t>(static_cast<int>(chunk->tagCount[bit]) + delta);
}

// Fenwick tree over the chunks' line counts: m_fenwick[k] covers chunks
// (k - lowbit(k), k], one-based.
void TLineStore::RebuildChunkIndex()
{
    // Linear build: each entry adds its own chunk count, then passes its finished sum up to the
    // entry k + lowbit(k), one-based. It also renumbers every chunk and drops the Locate cache.
    const int n = static_cast<int>(m_chunks.size());
    m_fenwick.assign(static_cast<std::size_t>(n) + 1, 0);
    for (int k = 0; k < n; ++k) {
        m_chunks[static_cast<std::size_t>(k)]->index = k;
        m_fenwick[static_cast<std::size_t>(k) + 1] += m_chunks[static_cast<std::size_t>(k)]->count;
        const int parent = (k + 1) + ((k + 1) & -(k + 1));
        if (parent <= n)
            m_fenwick[static_cast<std::size_t>(parent)] += m_fenwick[static_cast<std::size_t>(k) + 1];
    }
    m_cacheChunk = -1;
}

// Walks the entries covering this chunk: with 4 chunks, a change in chunk 0 updates entries 1, 2
// and 4.
void TLineStore::ChunkCountChanged(int chunkIndex, int delta)
{
    const int n = static_cast<int>(m_chunks.size());
    for (int k = chunkIndex + 1; k <= n; k += k & -k)
        m_fenwick[static_cast<std::size_t>(k)] += delta;
}

// Sum of the line counts of chunks 0 to chunkIndex - 1, that is, the list position of the chunk's
// first line. ChunkStart(0) is 0.
int TLineStore::ChunkStart(int chunkIndex) const
{
    int sum = 0;
    for (int k = chunkIndex; k > 0; k -= k & -k)
        sum += m_fenwick[static_cast<std::size_t>(k)];
    return sum;
}

// Out-of-range indexes throw TListIndexError before any chunk is read.
TLineStore::TLocation TLineStore::Locate(int index) const
{
    if (index < 0 || index >= m_count)
        throw TListIndexError(index);
    const int n = static_cast<int>(m_chunks.size());
    // sequential walks stay in the chunk found last or move to the next one
    if (m_cacheChunk >= 0 && m_cacheChunk < n) {
        const int start = ChunkStart(m_cacheChunk);
        TLineChunk* chunk = m_chunks[static_cast<std::size_t>(m_cacheChunk)];
        if (index >= start && index < start + chunk->count)
            return {chunk, index - start};
        if (index >= start + chunk->count && m_cacheChunk + 1 < n) {
            TLineChunk* next = m_chunks[static_cast<std::size_t>(m_cacheChunk) + 1];
            const int nextStart = start + chunk->count;
            if (index < nextStart + next->count) {
                ++m_cacheChunk;
                return {next, index - nextStart};
            }
        }
    }
    // descend the Fenwick tree to the chunk holding index
    int position = 0;
    int remaining = index;
    int step = 1;
    while (step * 2 <= n)
        step *= 2;
    for (; step > 0; step /= 2) {
        const int next = position + step;
        if (next <= n && m_fenwick[static_cast<std::size_t>(next)] <= remaining) {
            position = next;
            remaining -= m_fenwick[static_cast<std::size_t>(next)];
        }
    }
    m_cacheChunk = position;
    return {m_chunks[static_cast<std::size_t>(position)], remaining};
}

// Returns -1 when the node is not in the chunk it points to.
int TLineStore::PositionOf(const TLineNode* node) const
{
    const TLineChunk* chunk = node->chunk;
    for (int i = 0; i < chunk->count; ++i)
        if (chunk->nodes[i] == node)
            return ChunkStart(chunk->index) + i;
    return -1;
}

TLineNode* TLineStore::NodeAt(int index) const
{
    const TLocation loc = Locate(index);
    return loc.chunk->nodes[loc.offset];
}

std::string_view TLineStore::Get(int index) const
{
    return NodeAt(index)->Text();
}

std::string_view TLineStore::GetName(int index) const
{
    return LineName(Get(index));
}

// A sorted list may move the new line elsewhere, so it is deleted and added again; in a sorted
// list the line ends up at its sorted position, not at index.
void TLineStore::Put(int index, std::string_view line)
{
    if (m_sorted) {
        Delete(index);
        Add(line);
        return;
    }
    const TLocation loc = Locate(index);
    TLineNode* old = loc.chunk->nodes[loc.offset];
    bool oldHas = false;
    bool newHas = false;
    const std::string_view oldName = LineName(old->Text(), &oldHas);
    const std::string_view newName = LineName(line, &newHas);
    // True when the new text points into the old line's bytes; then the old node must stay alive
    // and unchanged until the copy is made.
    const bool aliases = line.data() >= old->Data() && line.data() <= old->Data() + old->size;
    // Both lines have no name, or both have equal names; then the name index needs no change
    // beyond its pointer.
    const bool sameName = oldHas == newHas && (!oldHas || NamesEqual(oldName, newName));
    // a line's text may change in place only while no snapshot can hold it (lists
    // and their snapshots are made on the list's own thread)
    if (!aliases && sameName && line.size() <= std::size_t(old->size) + old->slack
        && g_liveSnapshots.load(std::memory_order_acquire) == 0) {
        // The text is rewritten in the same node, so the index slot, which points at this node,
        // stays valid.
        const std::size_t room = std::size_t(old->size) + old->slack;
        CountTag(loc.chunk, old->tag, -1);
        m_textBytes -= old->size;
        if (!line.empty())
            std::memcpy(old->Data(), line.data(), line.size());
        old->size = static_cast<std::uint32_t>(line.size());
        old->slack = static_cast<std::uint8_t>(room - line.size());
        old->tag = m_classifier ? m_classifier(line) : 0;
        CountTag(loc.chunk, old->tag, +1);
        m_textBytes += old->size;
        return;
    }
    if (!aliases && sameName) {
        // the same name: the old line goes first, so that rewriting a whole list
        // line by line reuses its memory instead of leaving a hole behind each line
        const std::size_t slot = m_index && newHas ? m_index->SlotHolding(old, newName) : TNameIndex::kNoSlot;
        CountTag(loc.chunk, old->tag, -1);
        m_textBytes -= old->size;
        FreeNode(old);
        TLineNode* node = MakeNode(line);
        node->chunk = loc.chunk;
        loc.chunk->nodes[loc.offset] = node;
        CountTag(loc.chunk, node->tag, +1);
        m_textBytes += node->size;
        if (slot != TNameIndex::kNoSlot)
            m_index->Reseat(slot, node);
        return;
    }
    // Different name or aliasing text: the new node is made before the old is freed. The index
    // sees both nodes in Replaced, which may read the old text.
    TLineNode* node = MakeNode(line);
    node->chunk = loc.chunk;
    loc.chunk->nodes[loc.offset] = node;
    CountTag(loc.chunk, old->tag, -1);
    CountTag(loc.chunk, node->tag, +1);
    m_textBytes += node->size;
    m_textBytes -= old->size;
    if (m_index)
        m_index->Replaced(old, node);
    FreeNode(old);
}

void TLineStore::SplitChunk(int chunkIndex)
{
    // Moves the upper half to a new chunk right after this one: 512 lines become 256 and 256. Tag
    // counts move with their lines, and RebuildChunkIndex renumbers the chunks after it.
    TLineChunk* chunk = m_chunks[static_cast<std::size_t>(chunkIndex)];
    auto* second = new TLineChunk;
    const int keep = chunk->count / 2;
    second->count = chunk->count - keep;
    for (int i = 0; i < second->count; ++i) {
        TLineNode* node = chunk->nodes[keep + i];
        second->nodes[i] = node;
        node->chunk = second;
        CountTag(chunk, node->tag, -1);
        CountTag(second, node->tag, +1);
    }
    chunk->count = keep;
    m_chunks.insert(m_chunks.begin() + chunkIndex + 1, second);
    RebuildChunkIndex();
}

void TLineStore::RemoveChunk(int chunkIndex)
{
    delete m_chunks[static_cast<std::size_t>(chunkIndex)];
    m_chunks.erase(m_chunks.begin() + chunkIndex);
    RebuildChunkIndex();
}

void TLineStore::InsertAt(int index, std::string_view line)
{
    // index == m_count appends; anything larger or negative throws.
    if (index < 0 || index > m_count)
        throw TListIndexError(index);
    TLineNode* node = MakeNode(line);
    TLineChunk* chunk = nullptr;
    int offset = 0;
    if (index == m_count) {
        // Appending opens a new chunk only when there is none or the last one is full, so chunks
        // fill up from the end.
        if (m_chunks.empty() || m_chunks.back()->count == kChunkMax) {
            auto* fresh = new TLineChunk;
            fresh->index = static_cast<int>(m_chunks.size());
            m_chunks.push_back(fresh);
            // extend the Fenwick tree by one slot: it covers (k - lowbit(k), k]
            const int k = static_cast<int>(m_chunks.size());
            m_fenwick.resize(static_cast<std::size_t>(k) + 1);
            // Entry k covers chunks k - lowbit(k) + 1 to k; the new chunk is still empty, so the
            // entry equals the difference of two prefix sums over older chunks. For k = 4 that is
            // ChunkStart(3) - ChunkStart(0).
            m_fenwick[static_cast<std::size_t>(k)] = ChunkStart(k - 1) - ChunkStart(k - (k & -k));
        }
        chunk = m_chunks.back();
        offset = chunk->count;
    } else {
        TLocation loc = Locate(index);
        if (loc.chunk->count == kChunkMax) {
            SplitChunk(loc.chunk->index);
            // The split moves lines, so the position is looked up again.
            loc = Locate(index);
        }
        chunk = loc.chunk;
        offset = loc.offset;
        std::memmove(&chunk->nodes[offset + 1], &chunk->nodes[offset],
                     sizeof(TLineNode*) * static_cast<std::size_t>(chunk->count - offset));
    }
    chunk->nodes[offset] = node;
    node->chunk = chunk;
    ++chunk->count;
    ++m_count;
    m_textBytes += node->size;
    CountTag(chunk, node->tag, +1);
    // Counts are updated before Added, which calls PositionOf and so needs current prefix sums.
    ChunkCountChanged(chunk->index, +1);
    if (m_index)
        m_index->Added(node);
}

// Lower bound: the first position whose line is not below line, with found set when the line there
// compares equal. Relies on every chunk holding at least one line.
int TLineStore::SortedPosition(std::string_view line, bool* found) const
{
    *found = false;
    // find the first chunk whose last line is not below line, then halve inside it
    int lo = 0;
    int hi = static_cast<int>(m_chunks.size());
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const TLineChunk* chunk = m_chunks[static_cast<std::size_t>(mid)];
        // Compares against the chunk's last line: a chunk whose last line is below line lies
        // wholly before the insert point.
        if (CompareLines(chunk->nodes[chunk->count - 1]->Text(), line) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == static_cast<int>(m_chunks.size()))
        return m_count;
    const TLineChunk* chunk = m_chunks[static_cast<std::size_t>(lo)];
    int a = 0;
    int b = chunk->count;
    while (a < b) {
        const int mid = (a + b) / 2;
        if (CompareLines(chunk->nodes[mid]->Text(), line) < 0)
            a = mid + 1;
        else
            b = mid;
    }
    if (a < chunk->count && CompareLines(chunk->nodes[a]->Text(), line) == 0)
        *found = true;
    return ChunkStart(lo) + a;
}

int TLineStore::Add(std::string_view line)
{
    // A sorted list takes no duplicates: an equal line already there is left as is, and its
    // position is returned.
    if (m_sorted) {
        bool found = false;
        const int position = SortedPosition(line, &found);
        if (found)
            return position;
        InsertAt(position, line);
        return position;
    }
    InsertAt(m_count, line);
    return m_count - 1;
}

// Returns whether the line was inserted. Unsorted lists use a linear scan with the list's case
// rule.
bool TLineStore::AddIfAbsent(std::string_view line)
{
    if (!m_sorted) {
        if (IndexOf(line) >= 0)
            return false;
        InsertAt(m_count, line);
        return true;
    }
    bool found = false;
    const int position = SortedPosition(line, &found);
    if (found)
        return false;
    InsertAt(position, line);
    return true;
}

void TLineStore::Insert(int index, std::string_view line)
{
    // index is ignored while sorted; the line goes to its sorted position.
    if (m_sorted) {
        Add(line);
        return;
    }
    InsertAt(index, line);
}

void TLineStore::Delete(int index)
{
    // Throws TListIndexError for an out-of-range index.
    const TLocation loc = Locate(index);
    TLineChunk* chunk = loc.chunk;
    TLineNode* node = chunk->nodes[loc.offset];
    std::memmove(&chunk->nodes[loc.offset], &chunk->nodes[loc.offset + 1],
                 sizeof(TLineNode*) * static_cast<std::size_t>(chunk->count - loc.offset - 1));
    --chunk->count;
    --m_count;
    m_textBytes -= node->size;
    CountTag(chunk, node->tag, -1);
    ChunkCountChanged(chunk->index, -1);
    // Empty chunks are removed at once; SortedPosition and the tag searches depend on chunks never
    // being empty.
    if (chunk->count == 0)
        RemoveChunk(chunk->index);
    // The node is out of the list but not freed, so Removed can still read its name; FreeNode
    // comes last.
    if (m_index)
        m_index->Removed(node);
    FreeNode(node);
}

void TLineStore::Clear()
{
    // The index is dropped before the nodes it points at are freed.
    m_index.reset();
    for (TLineChunk* chunk : m_chunks) {
        for (int i = 0; i < chunk->count; ++i)
            FreeNode(chunk->nodes[i]);
        delete chunk;
    }
    m_chunks.clear();
    // Fenwick entry 0 is never read but always present, so entry k matches chunk k - 1.
    m_fenwick.assign(1, 0);
    m_count = 0;
    m_textBytes = 0;
    m_cacheChunk = -1;
}

// Reserves only the chunk pointer vector; chunks and nodes are still allocated one by one.
void TLineStore::Reserve(int lines)
{
    m_chunks.reserve(static_cast<std::size_t>(lines / kChunkMax + 1));
}

// Follows the same three cases as CompareNoCase and TNameIndex::Hash, so equal names hash to the
// same slot.
bool TLineStore::NamesEqual(std::string_view a, std::string_view b) const
{
    if (m_caseSensitive)
        return a == b;
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
    return FoldedUtf8(a) == FoldedUtf8(b);
}

// Orders whole lines, names and values alike; used for sorting and for IndexOf.
int TLineStore::CompareLines(std::string_view a, std::string_view b) const
{
    return m_caseSensitive ? CompareBytes(a, b) : CompareNoCase(a, b);
}

int TLineStore::IndexOf(std::string_view line) const
{
    // Sorted lists use binary search; otherwise a scan returns the first equal line.
    if (m_sorted) {
        bool found = false;
        const int position = SortedPosition(line, &found);
        return found ? position : -1;
    }
    int position = 0;
    for (const TLineChunk* chunk : m_chunks) {
        for (int i = 0; i < chunk->count; ++i)
            if (CompareLines(chunk->nodes[i]->Text(), line) == 0)
                return position + i;
        position += chunk->count;
    }
    return -1;
}

// Built on first use once the list has kIndexThreshold lines; after that every mutation keeps it
// current until Sort, SetCaseSensitive, Clear or SwapLines drops it. Below the threshold callers
// fall back to FirstNodeNamed.
TNameIndex* TLineStore::Index() const
{
    if (!m_index && m_count >= kIndexThreshold) {
        m_index = std::make_unique<TNameIndex>(*this);
        m_index->Build();
    }
    return m_index.get();
}

// Linear scan for the first line whose name equals name, skipping except; lines without '=' never
// match.
TLineNode* TLineStore::FirstNodeNamed(std::string_view name, const TLineNode* except) const
{
    for (const TLineChunk* chunk : m_chunks)
        for (int i = 0; i < chunk->count; ++i) {
            TLineNode* node = chunk->nodes[i];
            if (node == except)
                continue;
            bool hasName = false;
            const std::string_view lineName = LineName(node->Text(), &hasName);
            if (hasName && NamesEqual(lineName, name))
                return node;
        }
    return nullptr;
}

int TLineStore::IndexOfName(TOptionName key) const
{
    const std::string_view name = key;
    // Either way the result is the first line of that name, turned into a position by PositionOf.
    if (TNameIndex* index = Index()) {
        TLineNode* node = index->Find(name);
        return node ? PositionOf(node) : -1;
    }
    TLineNode* node = FirstNodeNamed(name, nullptr);
    return node ? PositionOf(node) : -1;
}

// On a match value gets the text after the first '=' of the first line with that name; otherwise
// value is untouched.
bool TLineStore::FindValue(TOptionName key, std::string_view* value) const
{
    const std::string_view name = key;
    TNameIndex* index = Index();
    TLineNode* node = index ? index->Find(name) : FirstNodeNamed(name, nullptr);
    if (!node)
        return false;
    *value = LineValue(node->Text());
    return true;
}

void TLineStore::ReplaceOrAppendByName(TOptionName key, std::string_view line)
{
    const std::string_view name = key;
    TNameIndex* index = Index();
    std::size_t slot = TNameIndex::kNoSlot;
    TLineNode* old = nullptr;
    // The slot is kept so the index entry can be repointed without a second probe.
    if (index) {
        slot = index->FindSlot(name);
        old = slot == TNameIndex::kNoSlot ? nullptr : index->At(slot);
    } else {
        old = FirstNodeNamed(name, nullptr);
    }
    if (!old) {
        Add(line);
        return;
    }
    // A sorted list may have to move the replaced line, so Put deletes and re-adds it.
    if (m_sorted) {
        Put(PositionOf(old), line);
        return;
    }
    // replace the line in its chunk; the new line carries the same name, so the
    // index slot only changes its pointer
    TLineChunk* chunk = old->chunk;
    int offset = 0;
    while (chunk->nodes[offset] != old)
        ++offset;
    TLineNode* node = MakeNode(line);
    node->chunk = chunk;
    chunk->nodes[offset] = node;
    CountTag(chunk, old->tag, -1);
    CountTag(chunk, node->tag, +1);
    m_textBytes += node->size;
    m_textBytes -= old->size;
    // When the new line still carries the looked-up name, only the slot's pointer changes;
    // otherwise the name change goes through Replaced.
    if (index) {
        bool hasName = false;
        const std::string_view newName = LineName(node->Text(), &hasName);
        if (hasName && NamesEqual(newName, name))
            index->Reseat(slot, node);
        else
            index->Replaced(old, node);
    }
    FreeNode(old);
}

// Deletes only the first line of that name; returns false when no line has it.
bool TLineStore::DeleteByName(TOptionName key)
{
    const std::string_view name = key;
    const int position = IndexOfName(name);
    if (position < 0)
        return false;
    Delete(position);
    return true;
}

void TLineStore::Sort()
{
    std::vector<TLineNode*> nodes;
    nodes.reserve(static_cast<std::size_t>(m_count));
    // An already ordered list is left as is, keeping its chunks, tags and index.
    bool inOrder = true;
    for (const TLineChunk* chunk : m_chunks)
        for (int i = 0; i < chunk->count; ++i) {
            if (inOrder && !nodes.empty() && CompareLines(nodes.back()->Text(), chunk->nodes[i]->Text()) > 0)
                inOrder = false;
            nodes.push_back(chunk->nodes[i]);
        }
    if (inOrder)
        return;
    // Stable, so lines that compare equal keep their relative order.
    std::stable_sort(nodes.begin(), nodes.end(), [this](const TLineNode* a, const TLineNode* b) {
        return CompareLines(a->Text(), b->Text()) < 0;
    });
    for (TLineChunk* chunk : m_chunks)
        delete chunk;
    m_chunks.clear();
    // Chunks are refilled full, kChunkMax lines each with a shorter last one; new chunks start
    // with zeroed tag counts, which are counted again here.
    for (std::size_t i = 0; i < nodes.size(); i += kChunkMax) {
        auto* chunk = new TLineChunk;
        chunk->count = static_cast<int>(std::min<std::size_t>(kChunkMax, nodes.size() - i));
        for (int j = 0; j < chunk->count; ++j) {
            TLineNode* node = nodes[i + static_cast<std::size_t>(j)];
            chunk->nodes[j] = node;
            node->chunk = chunk;
            CountTag(chunk, node->tag, +1);
        }
        m_chunks.push_back(chunk);
    }
    RebuildChunkIndex();
    // Lines moved, so the first line of a name may be another one; the index is built again on
    // demand.
    m_index.reset();
}

void TLineStore::SetSorted(bool sorted)
{
    // Turning sorting off leaves the current order; turning it on sorts at once.
    if (sorted && !m_sorted)
        Sort();
    m_sorted = sorted;
}

void TLineStore::SetCaseSensitive(bool caseSensitive)
{
    if (caseSensitive == m_caseSensitive)
        return;
    m_caseSensitive = caseSensitive;
    // Hashing and name equality depend on the case rule, so the index is rebuilt on demand, and a
    // sorted list is re-sorted under the new order.
    m_index.reset();
    if (m_sorted)
        Sort();
}

// Retags every line and recounts every chunk; a null classifier sets every tag to 0.
void TLineStore::SetClassifier(TLineClassifier classifier)
{
    m_classifier = classifier;
    for (TLineChunk* chunk : m_chunks) {
        std::fill(std::begin(chunk->tagCount), std::end(chunk->tagCount), 0u);
        for (int i = 0; i < chunk->count; ++i) {
            TLineNode* node = chunk->nodes[i];
            node->tag = classifier ? classifier(node->Text()) : 0;
            CountTag(chunk, node->tag, +1);
        }
    }
}

std::uint8_t TLineStore::TagAt(int index) const
{
    return NodeAt(index)->tag;
}

// First line at or after from whose tag shares a bit with mask, or -1. A negative from starts at
// 0. A chunk is read line by line only when its tagCount shows one of the mask's bits.
int TLineStore::FindTagged(std::uint8_t mask, int from) const
{
    if (from < 0)
        from = 0;
    if (from >= m_count || mask == 0)
        return -1;
    const TLocation loc = Locate(from);
    int chunkIndex = loc.chunk->index;
    int offset = loc.offset;
    int start = from - offset;
    const int n = static_cast<int>(m_chunks.size());
    for (; chunkIndex < n; ++chunkIndex) {
        const TLineChunk* chunk = m_chunks[static_cast<std::size_t>(chunkIndex)];
        bool any = false;
        for (int bit = 0; bit < 8 && !any; ++bit)
            any = (mask & (1u << bit)) && chunk->tagCount[bit] > 0;
        if (any)
            for (int i = offset; i < chunk->count; ++i)
                if (chunk->nodes[i]->tag & mask)
                    return start + i;
        start += chunk->count;
        offset = 0;
    }
    return -1;
}

// Last line at or before from whose tag shares a bit with mask, or -1; from past the end is
// clamped to the last line.
int TLineStore::FindTaggedBefore(std::uint8_t mask, int from) const
{
    if (from >= m_count)
        from = m_count - 1;
    if (from < 0 || mask == 0)
        return -1;
    const TLocation loc = Locate(from);
    int chunkIndex = loc.chunk->index;
    int offset = loc.offset;
    int start = from - offset;
    for (; chunkIndex >= 0; --chunkIndex) {
        const TLineChunk* chunk = m_chunks[static_cast<std::size_t>(chunkIndex)];
        // offset -1 marks a move to the previous chunk: the scan starts at its last line and start
        // steps back by its count.
        if (offset < 0) {
            offset = chunk->count - 1;
            start -= chunk->count;
        }
        bool any = false;
        for (int bit = 0; bit < 8 && !any; ++bit)
            any = (mask & (1u << bit)) && chunk->tagCount[bit] > 0;
        if (any)
            for (int i = offset; i >= 0; --i)
                if (chunk->nodes[i]->tag & mask)
                    return start + i;
        offset = -1;
    }
    return -1;
}

// Copies the text into new nodes, so tags come from this store's classifier; the order is the
// source's until Sort applies this store's rules.
void TLineStore::AssignLines(const TLineStore& source)
{
    if (&source == this)
        return;
    Clear();
    const bool wasSorted = m_sorted;
    m_sorted = false;
    for (const TLineChunk* chunk : source.m_chunks)
        for (int i = 0; i < chunk->count; ++i)
            InsertAt(m_count, chunk->nodes[i]->Text());
    m_sorted = wasSorted;
    if (m_sorted)
        Sort();
}

// Only the lines move; each store keeps its own sorted flag, case rule and classifier. Chunks move
// with their nodes, so each node's chunk pointer stays valid.
void TLineStore::SwapLines(TLineStore& other)
{
    std::swap(m_chunks, other.m_chunks);
    std::swap(m_fenwick, other.m_fenwick);
    std::swap(m_count, other.m_count);
    std::swap(m_textBytes, other.m_textBytes);
    m_index.reset();
    other.m_index.reset();
    m_cacheChunk = -1;
    other.m_cacheChunk = -1;
    // Tags were made by the other store's classifier, so both sides retag when the classifiers
    // differ.
    if (m_classifier != other.m_classifier) {
        SetClassifier(m_classifier);
        other.SetClassifier(other.m_classifier);
    }
    // Each store re-sorts the lines it received under its own case rule.
    if (m_sorted)
        Sort();
    if (other.m_sorted)
        other.Sort();
}
