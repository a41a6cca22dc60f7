#include "search_page.h"

#include <QDateTime>

#include <algorithm>

namespace {

const char* const kStyle = R"(<style>
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 14px; margin: 0;
  background: #eef1f5; color: #1d2733; }
header { background: #2d4b73; color: #fff; padding: 12px 20px 14px; }
header h1 { margin: 0 0 10px; font-size: 20px; font-weight: normal; }
form { display: flex; gap: 8px; flex-wrap: wrap; }
input[type=search] { flex: 1 1 260px; padding: 6px 8px; font-size: 14px; border: 1px solid #9fb3cc; border-radius: 3px; }
select, button { padding: 6px 10px; font-size: 14px; border: 1px solid #9fb3cc; border-radius: 3px; }
button { background: #e9eef5; cursor: pointer; }
main { padding: 12px 20px 20px; max-width: 980px; }
.summary { color: #55606e; margin: 0 0 10px; }
.empty { background: #fff; border: 1px solid #d3dae3; border-radius: 4px; padding: 24px; text-align: center; color: #55606e; }
.project { display: flex; gap: 14px; background: #fff; border: 1px solid #d3dae3; border-radius: 4px;
  padding: 10px; margin-bottom: 10px; }
.project img { width: 160px; height: 120px; object-fit: cover; border: 1px solid #c5ced9; background: #dde3ea;
  display: block; }
.thumb { flex: none; }
.details { min-width: 0; flex: 1; }
.project h2 { margin: 0 0 4px; font-size: 16px; overflow-wrap: anywhere; }
.project h2 a { color: #1f4f8f; text-decoration: none; }
.project h2 a:hover { text-decoration: underline; }
.meta { color: #55606e; font-size: 13px; margin-bottom: 6px; }
.category { background: #e3ebf5; color: #2d4b73; border-radius: 3px; padding: 1px 6px; }
.rating { color: #d08a00; letter-spacing: 1px; }
.comments { margin: 0 0 6px; white-space: pre-wrap; overflow-wrap: anywhere; }
.address { color: #55606e; font-size: 12px; overflow-wrap: anywhere; }
.download { display: inline-block; margin-top: 8px; padding: 4px 10px; background: #2d6bb5; color: #fff;
  border-radius: 3px; text-decoration: none; font-size: 13px; }
nav { display: flex; justify-content: space-between; margin-top: 6px; }
nav a { color: #1f4f8f; }
</style>)";

std::string Stars(int rating)
{
    const int filled = std::clamp(rating / 10, 0, 5);
    std::string stars;
    for (int i = 0; i < 5; ++i)
        stars += i < filled ? "\u2605" : "\u2606";
    return stars;
}

std::string PageLink(const TSearchPage& page, int number)
{
    std::string link = "search.php?q=" + QueryEscape(page.text) + "&cat=" + QueryEscape(page.category)
        + "&page=" + std::to_string(number);
    return HtmlEscape(link);
}

void RenderResult(std::string& html, const TSearchPage& page, const TSearchResult& r)
{
    // the UIN is checked when it is stored; escaped all the same
    const std::string uin = HtmlEscape(QueryEscape(r.uin));
    const std::string link = HtmlEscape(page.linkBase) + "project.php?UIN=" + uin;
    const std::string date =
        QDateTime::fromMSecsSinceEpoch(r.contributedMs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    html += "<div class=\"project\">\n<a class=\"thumb\" href=\"" + link + "\"><img src=\"thumb.php?UIN=" + uin
        + "\" width=\"160\" height=\"120\" alt=\"\"></a>\n<div class=\"details\">\n";
    html += "<h2><a href=\"" + link + "\">" + HtmlEscape(r.title.empty() ? std::string("(untitled)") : r.title)
        + "</a></h2>\n";
    html += "<div class=\"meta\"><span class=\"category\">" + HtmlEscape(r.category.empty() ? "Other" : r.category)
        + "</span> &middot; " + std::to_string(r.picsFinished) + (r.picsFinished == 1 ? " picture" : " pictures")
        + " found &middot; <span class=\"rating\" title=\"Rating " + std::to_string(r.rating) + " of 50\">"
        + Stars(r.rating) + "</span> &middot; " + date + "</div>\n";
    if (!r.comments.empty())
        html += "<p class=\"comments\">" + HtmlEscape(r.comments) + "</p>\n";
    html += "<div class=\"address\">" + HtmlEscape(r.url) + "</div>\n";
    html += "<a class=\"download\" href=\"" + link + "\">Download this project</a>\n</div>\n</div>\n";
}

// The length of the UTF-8 control or bidirectional-override character text begins
// with, 0 for any other: C0 but tab and line breaks, DEL, C1, U+061C, U+200E,
// U+200F, U+2028 to U+202E and U+2066 to U+2069.
std::size_t ControlLength(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned b0 = byte(0);
    if ((b0 < 0x20 && b0 != '\t' && b0 != '\n' && b0 != '\r') || b0 == 0x7F)
        return 1;
    if (b0 == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return 2;
    if (b0 == 0xD8 && byte(1) == 0x9C)
        return 2;
    if (b0 == 0xE2 && byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xA8 && byte(2) <= 0xAE)))
        return 3;
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9)
        return 3;
    return 0;
}

} // namespace

const std::vector<std::string>& RepositoryCategories()
{
    static const std::vector<std::string> categories = {
        "Clipart", "Erotic", "Fine Arts", "Humor", "Memorabilia", "Miscellaneous",
        "Motors",  "Nature", "Other",     "Photo Art", "Travels"};
    return categories;
}

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (const std::size_t length = ControlLength(text.substr(i))) {
            out += ' ';
            i += length - 1;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string QueryEscape(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string RenderSearchPage(const TSearchPage& page)
{
    std::string html;
    html.reserve(8192 + page.results.size() * 1024);
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Fotoloom projects repository</title>\n";
    html += kStyle;
    html += "\n</head>\n<body>\n<header>\n<h1>Fotoloom projects repository</h1>\n"
            "<form method=\"get\" action=\"search.php\">\n"
            "<input type=\"search\" name=\"q\" value=\""
        + HtmlEscape(page.text)
        + "\" placeholder=\"Search titles, comments and addresses\" aria-label=\"Search text\">\n"
          "<select name=\"cat\" aria-label=\"Category\">\n<option value=\"\">All categories</option>\n";
    for (const std::string& category : RepositoryCategories()) {
        html += "<option value=\"" + HtmlEscape(category) + "\"" + (category == page.category ? " selected" : "") + ">"
            + HtmlEscape(category) + "</option>\n";
    }
    html += "</select>\n<button type=\"submit\">Search</button>\n</form>\n</header>\n<main>\n";

    const int first = (page.page - 1) * page.pageSize + 1;
    if (page.failed) {
        html += "<p class=\"empty\">The repository cannot search just now. Please try again in a moment.</p>\n";
    } else if (page.results.empty()) {
        const bool filtered = !page.text.empty() || !page.category.empty();
        html += std::string("<p class=\"empty\">")
            + (page.page > 1  ? "There are no more projects."
               : filtered     ? "No project matches your search."
                              : "The repository holds no projects yet.")
            + "</p>\n";
    } else {
        const int last = first + static_cast<int>(page.results.size()) - 1;
        html += "<p class=\"summary\">Projects " + std::to_string(first) + "&ndash;" + std::to_string(last)
            + ", best rated first</p>\n";
        for (const TSearchResult& r : page.results)
            RenderResult(html, page, r);
    }
    if (page.page > 1 || page.more) {
        html += "<nav>\n<span>";
        if (page.page > 1)
            html += "<a href=\"" + PageLink(page, page.page - 1) + "\">&larr; Previous</a>";
        html += "</span>\n<span>";
        if (page.more)
            html += "<a href=\"" + PageLink(page, page.page + 1) + "\">Next &rarr;</a>";
        html += "</span>\n</nav>\n";
    }
    html += "</main>\n</body>\n</html>\n";
    return html;
}
