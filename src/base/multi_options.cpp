/*
 * Keeps a collection of named options lists and turns it to and from the sectioned text form. The
 * size count and the writer are templates over both the live lists and a TListsSnapshot, and they
 * read both through the NameOf and LinesOf overloads, so the two give the same bytes. Writing
 * hands pieces to a sink, which SectionedText, SaveToStream and writers on other threads share.
 * Reading goes through TSectionedReader, which clears the collection first and then routes each
 * line to the list named by the latest header.
 */
#include "base/multi_options.h"

TMultiOptions::TMultiOptions() = default;
TMultiOptions::~TMultiOptions() = default;

// Every item of this collection is made as a plain TOptionsList.
TOptionsList* TMultiOptions::CreateItem()
{
    return new TOptionsList;
}

// The owner link lets a list reach back to this collection; SwapLists resets it after lists change
// hands.
TOptionsList* TMultiOptions::AddList()
{
    TOptionsList* list = AddNew();
    list->SetOwner(this);
    return list;
}

// Names compare byte for byte here, unlike line names inside a list. On a hit the position is
// stored in the list, which is why this const method still writes to it.
TOptionsList* TMultiOptions::FindList(TOptionName key) const
{
    const std::string_view name = key;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Name() == name) {
            m_items[i]->SetListIndex(static_cast<int>(i));
            return m_items[i].get();
        }
    return nullptr;
}

// Never returns null: a missing name gets a new list appended at the end, named exactly as asked,
// so a second call finds it.
TOptionsList* TMultiOptions::GetList(TOptionName key)
{
    const std::string_view name = key;
    if (TOptionsList* list = FindList(name))
        return list;
    TOptionsList* list = AddList();
    list->SetName(std::string(name));
    return list;
}

// Like FindList, this stores the position in the list it returns.
TOptionsList* TMultiOptions::ListAt(int index) const
{
    TOptionsList* list = At(index);
    list->SetListIndex(index);
    return list;
}

namespace {

const std::string& NameOf(const std::unique_ptr<TOptionsList>& list)
{
    return list->Name();
}

const TLineStore& LinesOf(const std::unique_ptr<TOptionsList>& list)
{
    return *list;
}

const std::string& NameOf(const TListsSnapshot::TList& list)
{
    return list.name;
}

const TLinesSnapshot& LinesOf(const TListsSnapshot::TList& list)
{
    return list.lines;
}

// The sectioned form, the same for live lists and their snapshots: "[name]", the
// lines, one empty line; every line ends in CR LF.
template <class Lists>
qint64 SectionedSizeOf(const Lists& lists)
{
    qint64 size = 0;
    for (const auto& list : lists) {
        // Worked size: a list "a" with lines "x=1" and "y" counts 1+4 for "[a]\r\n", then 4+2*2
        // for the lines with their CR LF, then 2 for the closing empty line. That is 15 bytes, the
        // length WriteSectionedOf produces.
        size += static_cast<qint64>(NameOf(list).size()) + 4;
        size += static_cast<qint64>(LinesOf(list).TextBytes()) + 2 * static_cast<qint64>(LinesOf(list).Count());
        size += 2;
    }
    return size;
}

// Fills one buffer and hands it to sink once it holds pieceSize bytes or more. The check runs only
// after a data line, so a piece can run past pieceSize by a header, a closing empty line or one
// long line; the extra 4096 reserved bytes absorb short overruns.
template <class Lists>
bool WriteSectionedOf(const Lists& lists, const std::function<bool(std::string_view)>& sink, std::size_t pieceSize)
{
    std::string piece;
    piece.reserve(pieceSize + 4096);
    // Returns true without calling sink while the piece is short; otherwise it sends the piece,
    // empties it and passes on sink's answer.
    auto flushIfFull = [&]() {
        if (piece.size() < pieceSize)
            return true;
        const bool ok = sink(piece);
        piece.clear();
        return ok;
    };
    for (const auto& list : lists) {
        const auto& lines = LinesOf(list);
        piece.push_back('[');
        piece.append(NameOf(list));
        piece.append("]\r\n");
        for (int i = 0; i < lines.Count(); ++i) {
            piece.append(lines.Get(i));
            piece.append("\r\n");
            if (!flushIfFull())
                return false;
        }
        piece.append("\r\n");
    }
    // The remainder goes out last; an empty collection never calls sink and counts as written.
    return piece.empty() || sink(piece);
}

} // namespace

qint64 TMultiOptions::SectionedSize() const
{
    return SectionedSizeOf(m_items);
}

bool TMultiOptions::WriteSectioned(const std::function<bool(std::string_view)>& sink, std::size_t pieceSize) const
{
    return WriteSectionedOf(m_items, sink, pieceSize);
}

// Each list's name is copied and its lines are taken as a TLinesSnapshot, so the result stays
// readable while this collection changes.
TListsSnapshot TMultiOptions::Snapshot() const
{
    TListsSnapshot snapshot;
    snapshot.m_lists.reserve(m_items.size());
    for (const auto& list : m_items)
        snapshot.m_lists.push_back(TListsSnapshot::TList{list->Name(), list->Snapshot()});
    return snapshot;
}

qint64 TListsSnapshot::SectionedSize() const
{
    return SectionedSizeOf(m_lists);
}

bool TListsSnapshot::WriteSectioned(const std::function<bool(std::string_view)>& sink, std::size_t pieceSize) const
{
    return WriteSectionedOf(m_lists, sink, pieceSize);
}

std::string TMultiOptions::SectionedText() const
{
    std::string text;
    // The exact reserve means the appends never reallocate; the sink always accepts, so
    // WriteSectioned's result is not needed.
    text.reserve(static_cast<std::size_t>(SectionedSize()));
    WriteSectioned([&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

void TMultiOptions::SetSectionedText(std::string_view text)
{
    TSectionedReader reader(*this);
    reader.Feed(text);
    reader.Finish();
}

bool TMultiOptions::SaveToStream(QIODevice& stream)
{
    return WriteSectioned([&stream](std::string_view piece) {
        return stream.write(piece.data(), static_cast<qint64>(piece.size())) == static_cast<qint64>(piece.size());
    });
}

// Reads 1 MiB at a time until a read comes back empty, then returns true.
bool TMultiOptions::LoadFromStream(QIODevice& stream)
{
    TSectionedReader reader(*this);
    QByteArray piece;
    while (true) {
        piece = stream.read(1 << 20);
        if (piece.isEmpty())
            break;
        reader.Feed(std::string_view(piece.constData(), static_cast<std::size_t>(piece.size())));
    }
    reader.Finish();
    return true;
}

// Only the item vectors swap; each list's owner is then pointed at the collection that now holds
// it.
void TMultiOptions::SwapLists(TMultiOptions& other)
{
    m_items.swap(other.m_items);
    for (auto& list : m_items)
        list->SetOwner(this);
    for (auto& list : other.m_items)
        list->SetOwner(&other);
}

// Because the constructor clears the target, even a reader fed nothing leaves the collection
// empty.
TSectionedReader::TSectionedReader(TMultiOptions& target) : m_target(target)
{
    m_target.Clear();
}

void TSectionedReader::OnLine(std::string_view line)
{
    // A line of at least two bytes framed by brackets is a header, and "[]" names a list with an
    // empty name. GetList reuses a list of the same name and clears it, so a repeated section
    // keeps only the lines of its last occurrence.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        m_current = m_target.GetList(line.substr(1, line.size() - 2));
        m_current->Clear();
        return;
    }
    // Empty lines, including the one closing each section, are dropped, and so is any line before
    // the first header.
    if (line.empty() || !m_current)
        return;
    m_current->Add(line);
}

// Feed and Finish both pass every line the splitter yields to OnLine; both callers call Finish
// after the last Feed.
void TSectionedReader::Feed(std::string_view piece)
{
    m_splitter.Feed(piece, [this](std::string_view line) { OnLine(line); });
}

void TSectionedReader::Finish()
{
    m_splitter.Finish([this](std::string_view line) { OnLine(line); });
}
