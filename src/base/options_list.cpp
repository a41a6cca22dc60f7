/*
 * Implements the value encoding, the typed getters and setters over any TLineStore, and the file
 * and stream forms of TOptionsList. Each value is stored as one name=value line. SetString removes
 * the line for an empty value and escapes values that need it, and every getter decodes before
 * parsing, so the integer and boolean accessors are layers over the string pair. The key-taking
 * overloads call the name-taking ones with the key's name and fall back on the key's default when
 * nothing readable is stored.
 */
#include "base/options_list.h"

#include "base/text_convert.h"
#include "base/text_lines.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <random>

// Any byte below 0x20 (NUL, tab, CR and LF included) is escaped to keep the value on one line. A
// value already framed by '%' is encoded too, or reading it would decode it; a lone "%" counts as
// framed.
bool NeedsEncoding(std::string_view value)
{
    for (unsigned char c : value)
        if (c < 0x20)
            return true;
    return !value.empty() && value.front() == '%' && value.back() == '%';
}

// Only the frame is checked here; DecodeValue deals leniently with what lies inside it.
bool NeedsDecoding(std::string_view text)
{
    return !text.empty() && text.front() == '%' && text.back() == '%';
}

namespace {

// Stands in for NUL bytes while encoding; its own control bytes are then hex-escaped like any
// others.
constexpr std::string_view kNulMarker("=>\x01NULL\x01<=", 10);

// from must not be empty, or p would never move past a hit. Both callers pass the marker or a
// single NUL.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t p = 0;
    while (true) {
        const std::size_t hit = text.find(from, p);
        if (hit == std::string_view::npos) {
            out.append(text.substr(p));
            return out;
        }
        out.append(text.substr(p, hit - p));
        out.append(to);
        p = hit + from.size();
    }
}

// Seeded once per process from random_device; ProvisionalListName holds its mutex around every
// draw.
std::mt19937& NameGenerator()
{
    static std::mt19937 generator(std::random_device{}());
    return generator;
}

} // namespace

// Examples: "+42" gives 42 and "-7" gives -7, while "", "+", " 42", "42x" and anything outside int
// range give false. On false, *value is left untouched.
bool ParseDecimal(std::string_view text, int* value)
{
    if (text.empty())
        return false;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+')
        ++first;
    if (first == last)
        return false;
    int result = 0;
    // from_chars takes the minus sign itself and reports out-of-range values through ec.
    const auto [ptr, ec] = std::from_chars(first, last, result);
    if (ec != std::errc() || ptr != last)
        return false;
    *value = result;
    return true;
}

// Works in three passes: NUL bytes become the marker, then every '%' is doubled and the whole is
// framed by '%', then each byte below 0x20 becomes '%' and two upper-case hex digits. Doubling
// comes before the hex pass so the '%' of an escape is not doubled. Examples: "a\tb" becomes
// "%a%09b%", and "%x%" becomes "%%%x%%%".
std::string EncodeValue(std::string_view value)
{
    if (!NeedsEncoding(value))
        return std::string(value);
    const std::string withMarkers = ReplaceAll(value, std::string_view("\0", 1), kNulMarker);
    std::string doubled = "%";
    for (char c : withMarkers) {
        if (c == '%')
            doubled.push_back('%');
        doubled.push_back(c);
    }
    doubled.push_back('%');
    std::string out;
    out.reserve(doubled.size() + 16);
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : doubled) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Undoes EncodeValue. Inside the frame, "%%" is one '%', '%' with two hex digits is that byte, and
// any other '%' is kept as it is. The "%%" test comes first, so "%%41" reads as "%41", not as "%"
// followed by "A".
std::string DecodeValue(std::string_view text)
{
    if (!NeedsDecoding(text))
        return std::string(text);
    // A lone "%" is both frame bytes at once, so it decodes to an empty value.
    if (text.size() == 1)
        return {};
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(inner.size());
    std::size_t i = 0;
    while (i < inner.size()) {
        const char c = inner[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < inner.size() && inner[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // An escape needs two more bytes inside the frame; a negative HexDigitValue marks a byte
        // that is not a hex digit.
        if (i + 2 < inner.size()) {
            const int hi = HexDigitValue(inner[i + 1]);
            const int lo = HexDigitValue(inner[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back('%');
        ++i;
    }
    // The marker is looked for only after hex decoding, since its control bytes were stored
    // escaped.
    if (out.find(kNulMarker) == std::string::npos)
        return out;
    return ReplaceAll(out, kNulMarker, std::string_view("\0", 1));
}

std::string GetString(const TLineStore& list, TOptionName name)
{
    std::string_view value;
    if (!list.FindValue(name, &value))
        return {};
    return DecodeValue(value);
}

// An empty value removes the line, so a stored "" and a missing name read alike, and this setter
// never writes an empty value.
void SetString(TLineStore& list, TOptionName key, std::string_view value)
{
    const std::string_view name = key;
    if (value.empty()) {
        list.DeleteByName(name);
        return;
    }
    std::string line;
    if (NeedsEncoding(value)) {
        const std::string encoded = EncodeValue(value);
        line.reserve(name.size() + 1 + encoded.size());
        line.append(name);
        line.push_back('=');
        line.append(encoded);
    } else {
        line.reserve(name.size() + 1 + value.size());
        line.append(name);
        line.push_back('=');
        line.append(value);
    }
    // The first line of that name is replaced where it stands; other lines of the same name are
    // left.
    list.ReplaceOrAppendByName(name, line);
}

bool TryGetInteger(const TLineStore& list, TOptionName name, int* value)
{
    std::string_view raw;
    if (!list.FindValue(name, &raw))
        return false;
    // A value beginning with '%' is decoded first, so an integer stored in encoded form still
    // parses; DecodeValue changes it only if it also ends with '%'.
    if (!raw.empty() && raw.front() == '%')
        return ParseDecimal(DecodeValue(raw), value);
    return ParseDecimal(raw, value);
}

// A stored -1 also comes back as -1, so only TryGetInteger tells it apart from a missing or
// unreadable value.
int GetInteger(const TLineStore& list, TOptionName name)
{
    int value = -1;
    if (!TryGetInteger(list, name, &value))
        return -1;
    return value;
}

void SetInteger(TLineStore& list, TOptionName name, int value)
{
    // 16 bytes hold the longest int text, "-2147483648", and its NUL.
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "%d", value);
    SetString(list, name, std::string_view(buffer, static_cast<std::size_t>(n)));
}

bool GetBoolean(const TLineStore& list, TOptionName name)
{
    // Only the exact upper-case text "TRUE" is true; "true", "1" or a missing line read as false.
    return GetString(list, name) == "TRUE";
}

void SetBoolean(TLineStore& list, TOptionName name, bool value)
{
    SetString(list, name, value ? "TRUE" : "FALSE");
}

std::string GetString(const TLineStore& list, const TStringKey& key)
{
    std::string value = GetString(list, TOptionName(key.name));
    // Also falls back on the default when the stored text decodes to empty, as a lone "%" does.
    return value.empty() ? std::string(key.defaultValue) : value;
}

void SetString(TLineStore& list, const TStringKey& key, std::string_view value)
{
    SetString(list, TOptionName(key.name), value);
}

int GetInteger(const TLineStore& list, const TIntegerKey& key)
{
    int value = 0;
    // A stored text that is not a decimal number reads as the default, not as -1.
    return TryGetInteger(list, key.name, &value) ? value : key.defaultValue;
}

void SetInteger(TLineStore& list, const TIntegerKey& key, int value)
{
    SetInteger(list, TOptionName(key.name), value);
}

bool GetBoolean(const TLineStore& list, const TBooleanKey& key)
{
    const std::string value = GetString(list, TOptionName(key.name));
    // Empty text means the default; any other text except "TRUE", "FALSE" included, reads as
    // false.
    return value.empty() ? key.defaultValue : value == "TRUE";
}

void SetBoolean(TLineStore& list, const TBooleanKey& key, bool value)
{
    SetBoolean(list, TOptionName(key.name), value);
}

bool IsSet(const TLineStore& list, const TStringKey& key)
{
    return !GetString(list, TOptionName(key.name)).empty();
}

bool IsSet(const TLineStore& list, const TIntegerKey& key)
{
    int value = 0;
    // With minusOneIsUnset, a stored -1 counts as not set; a text that is not a number never
    // counts as set.
    return TryGetInteger(list, key.name, &value) && !(key.minusOneIsUnset && value == -1);
}

bool IsSet(const TLineStore& list, const TBooleanKey& key)
{
    return !GetString(list, TOptionName(key.name)).empty();
}

std::string GetValueAt(const TLineStore& list, int index)
{
    bool hasName = false;
    const std::string_view line = list.Get(index);
    const std::string_view name = LineName(line, &hasName);
    // A line with a name is read by looking that name up, which decodes its value; a line without
    // '=' is decoded as a whole.
    if (hasName)
        return GetString(list, name);
    return DecodeValue(line);
}

// The mutex guards the shared counter and generator. The counter runs 1 to 99, then 0, and round
// again, and the random part fits six digits. Example: a draw of 4217 with counter 3 gives "
// 4217- 3", padded with spaces.
std::string ProvisionalListName()
{
    // lists are made on the server's request threads and the background pool at once
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    static int counter = 0;
    ++counter;
    if (counter > 99)
        counter = 0;
    std::uniform_int_distribution<int> draw(0, 999998);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%6d-%2d", draw(NameGenerator()), counter);
    return buffer;
}

// Each new list starts with a provisional name until SetName or Assign replaces it.
TOptionsList::TOptionsList() : m_name(ProvisionalListName()) {}

TOptionsList::~TOptionsList() = default;

void TOptionsList::SetText(std::string_view text)
{
    // Lines go through Add, so a sorted list sorts them and drops repeats as they come.
    Clear();
    TLineSplitter splitter;
    auto add = [this](std::string_view line) { Add(line); };
    splitter.Feed(text, add);
    splitter.Finish(add);
}

bool TOptionsList::LoadFromStream(QIODevice& stream)
{
    // Reads from the current position to the end, and returns true even when nothing could be
    // read.
    const QByteArray bytes = stream.readAll();
    SetText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return true;
}

std::string TOptionsList::Text() const
{
    std::string text;
    // The reserve is exact: each line's bytes plus two for its CR LF.
    text.reserve(TextBytes() + 2 * static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i) {
        text.append(Get(i));
        text.append("\r\n");
    }
    return text;
}

bool TOptionsList::SaveToStream(QIODevice& stream) const
{
    const std::string text = Text();
    // True only when the device took every byte.
    return stream.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

bool TOptionsList::LoadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return LoadFromStream(file);
}

bool TOptionsList::SaveToFile(const QString& path) const
{
    // QSaveFile writes to a temporary file. After a failed write, cancelWriting leaves the
    // existing file as it was, and commit renames over it only on success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!SaveToStream(file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void TOptionsList::Assign(const TLineStore& source)
{
    AssignLines(source);
    // The index and name are copied only from another TOptionsList; this list keeps its own owner.
    if (const auto* options = dynamic_cast<const TOptionsList*>(&source)) {
        m_listIndex = options->m_listIndex;
        m_name = options->m_name;
    }
}
