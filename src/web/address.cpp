#include "web/address.h"

#include "base/text_convert.h"

namespace {

// Each valid %XX becomes its byte; a "%" without two hex digits after it stays as text, and "+"
// stays "+", unlike in FormDecode. "a%41%zz" gives "aA%zz".
std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool IsSchemeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::uint16_t DefaultPort(std::string_view scheme)
{
    // Compares without regard to ASCII case by lowering the scheme's letters against all-lowercase
    // names, so "HTTPS" gives 443 and an unknown scheme gives 0.
    auto is = [&](std::string_view name) {
        if (scheme.size() != name.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = scheme[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            if (c != name[i])
                return false;
        }
        return true;
    };
    if (is("http"))
        return 80;
    if (is("https"))
        return 443;
    if (is("ftp"))
        return 21;
    if (is("gopher"))
        return 70;
    return 0;
}

// Views into the address text, valid only as long as that text lives.
struct TRawParts {
    std::string_view scheme;
    std::string_view userName;
    std::string_view password;
    std::string_view host;
    std::string_view hostAndPort;  // the authority without user name and password
    std::string_view path;
    std::string_view extra;
    std::uint16_t port = 0;
};

// Whether the address begins with a scheme name and "://"; an address that only
// holds "://" further on (in its query, say) still needs "http://" in front.
bool HasScheme(std::string_view address)
{
    const std::size_t sep = address.find("://");
    if (sep == 0 || sep == std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < sep; ++i)
        if (!IsSchemeChar(address[i]))
            return false;
    return true;
}

// Splits an address that begins with its scheme, without decoding anything.
bool SplitRaw(std::string_view address, TRawParts& raw)
{
    const std::size_t sep = address.find("://");
    raw.scheme = address.substr(0, sep);
    const std::string_view rest = address.substr(sep + 3);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    std::string_view userInfo;
    raw.hostAndPort = authority;
    // The last "@" ends the user info, so in u:p@x@h the password is p@x and the host is still h.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        userInfo = authority.substr(0, at);
        raw.hostAndPort = authority.substr(at + 1);
    }
    raw.userName = userInfo;
    raw.password = {};
    // The first ":" splits user from password, so a password may itself hold ":".
    const std::size_t colon = userInfo.find(':');
    if (colon != std::string_view::npos) {
        raw.userName = userInfo.substr(0, colon);
        raw.password = userInfo.substr(colon + 1);
    }

    const std::string_view hostPort = raw.hostAndPort;
    raw.host = hostPort;
    std::string_view portText;
    // A bracketed host keeps its brackets and may hold colons; after "]" only nothing or ":port"
    // may follow, so [::1]x fails.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos)
            return false;
        raw.host = hostPort.substr(0, close + 1);
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            portText = after.substr(1);
        }
    } else {
        // Otherwise the last ":" starts the port; "h:" leaves an empty port text and so the
        // scheme's default.
        const std::size_t portColon = hostPort.rfind(':');
        if (portColon != std::string_view::npos) {
            raw.host = hostPort.substr(0, portColon);
            portText = hostPort.substr(portColon + 1);
        }
    }
    if (raw.host.empty())
        return false;
    raw.port = DefaultPort(raw.scheme);
    if (!portText.empty()) {
        unsigned value = 0;
        for (char c : portText) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so the value fails as soon as it passes 65535 and can
            // never wrap; 65536 fails and 065535 passes.
            if (value > 65535)
                return false;
        }
        raw.port = static_cast<std::uint16_t>(value);
    }

    // A tail that starts with "?" or "#" leaves the path empty.
    const std::size_t query = tail.find_first_of("?#");
    raw.path = tail.substr(0, query);
    raw.extra = query == std::string_view::npos ? std::string_view() : tail.substr(query);
    return true;
}

// Splits and decodes; storage keeps the address with "http://" put in front
// when it needs one, and the raw parts point into it or into address.
bool Split(std::string_view address, std::string& storage, TRawParts& raw, TAddressParts& parts)
{
    // Building the prefixed copy in storage and pointing address at it keeps the views from
    // SplitRaw valid after this call.
    if (!HasScheme(address)) {
        storage = "http://";
        storage.append(address);
        address = storage;
    }
    if (!SplitRaw(address, raw))
        return false;
    TAddressParts result;
    result.scheme = Unescape(raw.scheme);
    result.host = Unescape(raw.host);
    result.userName = Unescape(raw.userName);
    result.password = Unescape(raw.password);
    result.path = Unescape(raw.path);
    result.extra = Unescape(raw.extra);
    result.port = raw.port;
    // The limits apply to decoded lengths, so "%41" counts as one byte; parts is written only
    // after every check passes.
    if (result.scheme.size() > 32 || result.host.size() > 256 || result.userName.size() > 128
        || result.password.size() > 128 || result.path.size() > 2048 || result.extra.size() > 2048)
        return false;
    parts = std::move(result);
    return true;
}

} // namespace

bool SplitAddress(std::string_view address, TAddressParts& parts)
{
    std::string storage;
    TRawParts raw;
    return Split(address, storage, raw, parts);
}

std::string HostOf(std::string_view address)
{
    TAddressParts parts;
    if (!SplitAddress(address, parts))
        return {};
    return parts.host;
}

std::vector<std::string> ParentFolders(std::string_view address)
{
    std::vector<std::string> folders;
    std::string storage;
    TRawParts raw;
    TAddressParts parts;
    // A path of "" or "/" has no folder above it.
    if (!Split(address, storage, raw, parts) || raw.path.size() <= 1)
        return folders;
    // the folders keep the port of the address: on another port they are another site
    std::string start(raw.scheme);
    start += "://";
    start.append(raw.hostAndPort);
    // Starting at 1 skips the root "/"; each later "/" ends one folder, and the segment after the
    // last "/" is never included.
    for (std::size_t i = 1; i < raw.path.size(); ++i)
        if (raw.path[i] == '/')
            folders.push_back(start + std::string(raw.path.substr(0, i + 1)));
    return folders;
}

std::string FileNameOf(std::string_view address)
{
    // Also splits at "\" and ":", so "a:b" gives "b"; an address with none of these comes back
    // whole.
    const std::size_t last = address.find_last_of("/\\:");
    if (last == std::string_view::npos)
        return std::string(address);
    return std::string(address.substr(last + 1));
}

std::string FormEncode(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Taken as unsigned so that bytes above 127 index kHex without going negative: byte 0xE9
        // gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '$'
            || c == '\'' || c == '(' || c == ')' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_';
        if (plain) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string FormDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Each character is read once, so "+" decodes to a space but "%2B" to "+": "a%2Bb+c" gives
        // "a+b c".
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size()) {
            // the "%" and the two characters after it are consumed in every case
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            // A decoded zero byte is dropped, and a malformed escape such as "%zz" drops all three
            // characters.
            if (hi >= 0 && lo >= 0 && (hi * 16 + lo) != 0)
                out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
