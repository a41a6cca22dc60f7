#pragma once

// The byte scanner under ExtractLinks, apart from what is done with the values it
// finds, so that its speed can be measured alone.

#include <array>
#include <bit>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace link_scanner {

enum TByteKind : unsigned char {
    kPlain = 0,    // collected as it is
    kEquals,       // may start an attribute value
    kDoubleQuote,  // may start a quoted address or end a value
    kSingleQuote,  // may start a quoted address (outside a value) or end a value
    kClose,        // ">" ends a value
    kSkipped,      // control characters and code 255 are left out of a value
};

inline constexpr std::array<unsigned char, 256> kByteKind = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c <= 30; ++c)
        kinds[c] = kSkipped;
    kinds[255] = kSkipped;
    kinds['='] = kEquals;
    kinds['"'] = kDoubleQuote;
    kinds['\''] = kSingleQuote;
    kinds['>'] = kClose;
    return kinds;
}();

// Outside a value only "=" and the two quotes can matter.
inline constexpr std::array<bool, 256> kIdleStop = [] {
    std::array<bool, 256> stop{};
    stop['='] = stop['"'] = stop['\''] = true;
    return stop;
}();

inline char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline bool SameLower(const char* text, std::string_view lower)
{
    for (std::size_t i = 0; i < lower.size(); ++i)
        if (Lower(text[i]) != lower[i])
            return false;
    return true;
}

// "=" at p directly after SRC or HREF in any letter case (lowsrc= and xhref= too).
inline bool AttributeBefore(const char* text, std::size_t p)
{
    return (p >= 3 && SameLower(text + p - 3, "src")) || (p >= 4 && SameLower(text + p - 4, "href"));
}

// The quote at p opens "http://", "https://" or "www." in any letter case, or
// one of the two schemes with the escaped slashes of script data ("https:\/\/").
inline bool QuotedAddressAt(const char* text, std::size_t size, std::size_t p)
{
    const std::size_t left = size - p - 1;
    const char* const t = text + p + 1;
    if (left >= 4 && SameLower(t, "www."))
        return true;
    if (left < 7 || !SameLower(t, "http"))
        return false;
    const std::size_t colon = Lower(t[4]) == 's' ? 5 : 4;
    return (left - colon >= 3 && SameLower(t + colon, "://")) || (left - colon >= 5 && SameLower(t + colon, ":\\/\\/"));
}

// The bytes of an attribute name.
inline constexpr std::array<bool, 256> kNameByte = [] {
    std::array<bool, 256> name{};
    for (int c = 0; c < 256; ++c)
        name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == ':' || c == '.';
    return name;
}();

// The attributes of today's gallery markup, read by MarkupValuesAt.
enum class TAttribute { kNone, kSrcset, kAddress, kPicture, kContent, kHref };

// Which of them the "=" at p ends the name of (any letter case); nameStart is
// where that name begins. Names longer than 64 characters are none of ours.
inline TAttribute MarkupAttributeAt(const char* text, std::size_t p, std::size_t& nameStart)
{
    constexpr std::size_t kMaxName = 64;
    const std::size_t floor = p > kMaxName ? p - kMaxName : 0;
    std::size_t start = p;
    while (start > floor && kNameByte[static_cast<unsigned char>(text[start - 1])])
        --start;
    if (start == floor && floor > 0 && kNameByte[static_cast<unsigned char>(text[floor - 1])])
        return TAttribute::kNone;
    const std::size_t size = p - start;
    nameStart = start;
    const char* const name = text + nameStart;
    if (size == 4 && SameLower(name, "href"))
        return TAttribute::kHref;
    if (size == 6 && SameLower(name, "srcset"))
        return TAttribute::kSrcset;
    if (size == 7 && SameLower(name, "content"))
        return TAttribute::kContent;
    if (size <= 5 || !SameLower(name, "data-"))
        return TAttribute::kNone;
    if (size == 11 && SameLower(name + 5, "srcset"))
        return TAttribute::kSrcset;
    if ((size == 9 && SameLower(name + 5, "full")) || (size == 13 && SameLower(name + 5, "original")) ||
        (size == 15 && SameLower(name + 5, "large-file")))
        return TAttribute::kAddress;
    // data-src, data-lazy-src and data-href are SRC and HREF values already
    if (AttributeBefore(text, p))
        return TAttribute::kNone;
    return TAttribute::kPicture;
}

// The "=" at p ends the name srcset or data-srcset: a quoted address must not
// open there, as the value is a list read whole.
inline bool SrcsetBefore(const char* text, std::size_t p)
{
    std::size_t nameStart = p;
    return MarkupAttributeAt(text, p, nameStart) == TAttribute::kSrcset;
}

// What an attribute of today's gallery markup gave: the values found, in text
// order, and the scanning state these rules keep apart from the main scanner.
struct TMarkupScan {
    std::vector<std::string> values;  // filled by MarkupValuesAt
    bool base = false;                // the values are a <base href> (one value)
    std::size_t valuesEnd = 0;        // an "=" inside a value already read starts nothing
    std::size_t tagQuery = 0;         // TagMark has looked back as far as here
    std::size_t tagMark = std::string_view::npos;
    std::size_t ogTag = std::string_view::npos;  // the <meta> last tested for og:image
    bool ogTagIs = false;
    std::string raw;                  // scratch
};

// For the "=" at p: when it belongs to srcset, data-srcset, data-original,
// data-full, data-large-file, another data-... attribute holding a .jpg/.jpeg
// address, the content of <meta property="og:image"> or the href of <base>,
// reads that attribute's value whole and puts its addresses into scan.values.
// False when it gives nothing.
bool MarkupValuesAt(std::string_view text, std::size_t p, TMarkupScan& scan);

inline std::size_t SkipIdle(const char* text, std::size_t size, std::size_t p)
{
#if defined(__SSE2__)
    // sixteen bytes at a time: most of a page lies outside any value
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i doubleQuote = _mm_set1_epi8('"');
    const __m128i singleQuote = _mm_set1_epi8('\'');
    for (; p + 16 <= size; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p));
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, equals), _mm_cmpeq_epi8(chunk, doubleQuote)),
                                           _mm_cmpeq_epi8(chunk, singleQuote));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0)
            return p + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (p < size && !kIdleStop[static_cast<unsigned char>(text[p])])
        ++p;
    return p;
}

inline std::size_t SkipPlain(const char* text, std::size_t size, std::size_t p)
{
    while (p < size && kByteKind[static_cast<unsigned char>(text[p])] == kPlain)
        ++p;
    return p;
}

} // namespace link_scanner

// Which rule gave a value.
enum class TLinkValueKind {
    kScanned,  // an SRC or HREF value or a quoted address, raw (an attribute value begins with "=")
    kMarkup,   // one address of today's markup (srcset, data-..., og:image), trimmed
    kBase,     // the value of <base href>, trimmed; also found as kScanned
};

// Scans text for the values of SRC and HREF attributes and for quoted text that
// starts with "http://", "https://" (slashes escaped or not) or "www.", and calls
// sink(value) with each value as it ends, in text order. An attribute value still
// begins with its "="; a value is ended by a quote or ">" only once it holds more
// than 2 characters; a value still open at the end of the text is dropped. The
// attributes of MarkupValuesAt are read apart, when their "=" is met, and do not
// change what the rules above find; a quote right after the "=" of srcset does
// not open a quoted address. A sink that takes (value, TLinkValueKind) is also
// given those values; a sink of one argument gets the kScanned values alone.
template <typename Sink>
void ScanLinkValues(std::string_view text, Sink&& sink)
{
    using namespace link_scanner;
    const char* const s = text.data();
    const std::size_t n = text.size();
    constexpr bool kWantsMarkup = std::is_invocable_v<Sink&, std::string_view, TLinkValueKind>;
    std::string collected;
    bool collecting = false;
    TMarkupScan markup;
    auto markupAt = [&](std::size_t at) {
        if constexpr (kWantsMarkup) {
            std::size_t nameStart = at;
            if (at < markup.valuesEnd || MarkupAttributeAt(s, at, nameStart) == TAttribute::kNone)
                return;
            if (MarkupValuesAt(text, at, markup))
                for (const std::string& value : markup.values)
                    sink(std::string_view(value), markup.base ? TLinkValueKind::kBase : TLinkValueKind::kMarkup);
        }
    };
    auto finished = [&](std::string_view value) {
        if constexpr (kWantsMarkup)
            sink(value, TLinkValueKind::kScanned);
        else
            sink(value);
    };
    // a srcset value is a list of addresses: it is read whole by MarkupValuesAt
    auto opensAddress = [&](std::size_t at) {
        return QuotedAddressAt(s, n, at) && !(at > 0 && s[at - 1] == '=' && SrcsetBefore(s, at - 1));
    };
    std::size_t p = 0;
    while (p < n) {
        if (!collecting) {
            p = SkipIdle(s, n, p);
            if (p == n)
                break;
            if (s[p] == '=') {
                if (AttributeBefore(s, p)) {
                    collecting = true;
                    collected.assign(1, '=');
                }
                markupAt(p);
            } else if (opensAddress(p)) {
                collecting = true;
                collected.clear();
            }
            ++p;
            continue;
        }
        const std::size_t plainEnd = SkipPlain(s, n, p);
        collected.append(s + p, plainEnd - p);
        p = plainEnd;
        if (p == n)
            break;
        switch (kByteKind[static_cast<unsigned char>(s[p])]) {
        case kEquals:
            if (AttributeBefore(s, p))
                collected.clear();
            collected.push_back('=');
            markupAt(p);
            break;
        case kDoubleQuote:
            // a double quote opening an address restarts the value even inside one
            if (opensAddress(p)) {
                collected.clear();
                break;
            }
            [[fallthrough]];
        case kSingleQuote:
        case kClose:
            // two characters or fewer: the opening quote after "=" passes, and a
            // short value runs on into the text that follows
            if (collected.size() > 2) {
                collecting = false;
                finished(std::string_view(collected));
                collected.clear();
            }
            break;
        default:
            break;
        }
        ++p;
    }
}
