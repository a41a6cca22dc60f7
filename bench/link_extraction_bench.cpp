// Link extraction on a gallery page of 150 KB with 300 links: the whole of
// ExtractLinks, the scanner alone (every value, the markup ones too, handed to a
// sink that does nothing), the same two on a page of today's markup (https,
// srcset, data-src, og:image, base, script data with escaped slashes),
// and, as the baseline, a plain loop that counts the "=" and double quotes of the
// same text. The ratios against the baseline are printed at the end of the run.
#include "web/link_extraction.h"
#include "web/link_scanner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kBase = "http://www.example-photos.com/galleries/summer-2003/index.html";

// Anchors and img tags (relative, absolute, parent folders), a script with quoted
// addresses, style, table markup full of attributes, and paragraphs of text.
std::string MakeGalleryPage()
{
    // A fixed seed makes every run build the same page byte for byte, so rates from different runs
    // describe the same text.
    std::mt19937 random(20031);
    const std::vector<std::string> words = {"the", "summer", "light", "over", "harbour", "photo", "taken", "with", "a",
        "wide", "lens", "evening", "boats", "quiet", "water", "gallery", "page", "colours", "morning", "street"};
    // Joins count words drawn from the shared generator with spaces and ends with ". ", so
    // sentence(3) gives three words such as "boats quiet water. ".
    auto sentence = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            s += words[random() % words.size()];
            s += i + 1 < count ? " " : ". ";
        }
        return s;
    };
    std::string page;
    // The finished page ends just over 150 KB, so this reservation lets it grow without
    // reallocating.
    page.reserve(160 * 1024);
    page += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head>\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
            "<title>Summer 2003 - photo gallery</title>\n<link rel=\"stylesheet\" href=\"../../css/site.css\">\n"
            "<style type=\"text/css\">td.thumb { padding: 4px; border: 1px solid #ccc; } a:hover { color: #f60; }</style>\n"
            "<script language=\"JavaScript\">\nvar pics = new Array();\nvar next = \"http://www.example-photos.com/galleries/autumn-2003/\";\n"
            "function popup(u) { var w = window.open(u, \"pic\", \"width=640,height=480,scrollbars=no\"); w.focus(); }\n"
            "var counter = 'www.counter-service.net/c.gif?id=81234';\n</script>\n</head>\n"
            "<body bgcolor=\"#ffffff\" text=\"#333333\" link=\"#0000cc\" vlink=\"#551a8b\">\n"
            "<table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
            "<td><a href=\"/\"><img src=\"/img/logo.gif\" width=\"200\" height=\"60\" border=\"0\" alt=\"Example Photos\"></a></td></tr></table>\n";
    // Counts the links the page carries so far, and the loop keeps adding them until 300 is
    // reached.
    int links = 5;  // the style sheet, the script's two addresses, the logo's anchor and image
    int photo = 1;
    // Each pass adds one table row of up to four cells, and each cell adds an anchor and an image.
    // Starting at 5 and stepping by 2, links stays odd, so the loop ends at 301, partway through a
    // row if need be.
    while (links < 300) {
        page += "<table class=\"row\" width=\"100%\" border=\"0\"><tr>\n";
        for (int col = 0; col < 4 && links < 300; ++col, ++photo) {
            char entry[512];
            std::snprintf(entry, sizeof entry,
                "<td class=\"thumb\" align=\"center\" valign=\"top\"><a href=\"pics/photo_%04d.html\" "
                "onmouseover=\"window.status='Photo %d'; return true\"><img src=\"thumbs/t_%04d.jpg\" width=\"120\" "
                "height=\"90\" border=\"0\" alt=\"Photo %d\"></a><br><font size=\"1\">%s</font></td>\n",
                photo, photo, photo, photo, sentence(6).c_str());
            page += entry;
            links += 2;
        }
        page += "</tr></table>\n<p>" + sentence(40) + sentence(30) + "</p>\n";
        // photo has already moved past the row, so after three full rows it is 13 and 13 % 12 ==
        // 1, which puts a see-also paragraph after every third row. links < 299 keeps its two
        // links within 301. For photo 13 the second link is "../winter-2001/page13.html", with its
        // tag in upper case.
        if (photo % 12 == 1 && links < 299) {
            char more[512];
            std::snprintf(more, sizeof more,
                "<p>See also <a href=\"http://www.other-gallery.org/members/%d/index.html\" target=\"_blank\">gallery %d</a> "
                "and <A HREF=\"../winter-200%d/page%d.html\">last winter</A>.</p>\n",
                photo, photo, photo % 3, photo);
            page += more;
            links += 2;
        }
    }
    // These two footer links come after the loop and are not part of the count of 300.
    page += "<p align=\"center\"><a href=\"index2.html\">Next page</a> | <a href=\"../index.html\">All galleries</a></p>\n";
    // Whole filler paragraphs are added until the page reaches at least 150 KB, so the final size
    // lands slightly above it.
    while (page.size() < 150 * 1024)
        page += "<p>" + sentence(50) + "</p>\n";
    page += "</body></html>\n";
    return page;
}

// A page of the same size as a gallery of today writes it: lazy pictures with
// srcset lists, data-src and data-full, an og:image, a base, and the pictures
// again as script data with escaped slashes.
std::string MakeModernPage()
{
    // This prefix is shared by the og:image, the data-full addresses and every srcset entry.
    const std::string cdn = "https://cdn.example-photos.com/galleries/summer";
    std::string page;
    page.reserve(160 * 1024);
    page += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">\n"
            "<base href=\"https://www.example-photos.com/galleries/summer/\">\n"
            "<meta property=\"og:image\" content=\"" + cdn + "/cover.jpg\">\n"
            "<link rel=\"stylesheet\" href=\"/assets/site.css\"><script src=\"/assets/app.js\" defer></script></head>\n<body>\n";
    // Collects one JSON item per photo. After the loop it is closed with a trailing "{}" item, so
    // the comma left after the last real item is still followed by an element.
    std::string data = "<script type=\"application/json\" id=\"gallery-data\">{\"items\":[";
    char entry[1024];
    // Each pass adds one figure to the page and one item to data, until the page body passes 120
    // KB. Plain paragraphs then fill it out to 150 KB.
    for (int photo = 1; page.size() < 120 * 1024; ++photo) {
        std::snprintf(entry, sizeof entry,
            "<figure class=\"gallery-item\" data-id=\"%d\"><a href=\"photos/%04d/\" data-full=\"%s/full/%04d.jpg\">"
            "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" data-src=\"//cdn.example-photos.com/w400/%04d.jpg\" "
            "srcset=\"%s/w400/%04d.jpg 400w, %s/w800/%04d.jpg 800w, %s/w1600/%04d.jpg 1600w\" "
            "sizes=\"(max-width: 600px) 100vw, 50vw\" loading=\"lazy\" alt=\"Photo %d\"></a>"
            "<figcaption>Evening light over the harbour, photo %d</figcaption></figure>\n",
            photo, photo, cdn.c_str(), photo, photo, cdn.c_str(), photo, cdn.c_str(), photo, cdn.c_str(), photo, photo, photo);
        page += entry;
        // Writes the slashes escaped as "\/", which is how the address appears inside the script
        // data.
        std::snprintf(entry, sizeof entry, "{\"id\":%d,\"url\":\"https:\\/\\/cdn.example-photos.com\\/full\\/%04d.jpg\"},", photo, photo);
        data += entry;
    }
    page += data + "{}]}</script>\n";
    while (page.size() < 150 * 1024)
        page += "<p>Evening light over the harbour, quiet water and boats in the morning street.</p>\n";
    page += "</body></html>\n";
    return page;
}

// The function-local static builds the page on first use and hands the same string to both modern
// benchmarks and to the reporter's size line.
const std::string& ModernPage()
{
    static const std::string page = MakeModernPage();
    return page;
}

// Same single build for the gallery page, which three benchmarks and the reporter share.
const std::string& Page()
{
    static const std::string page = MakeGalleryPage();
    return page;
}

// The links vector is reused across iterations, and the links counter reports its size after the
// final call.
void BM_ExtractLinks(benchmark::State& state)
{
    const std::string& page = Page();
    std::vector<std::string> links;
    for (auto _ : state) {
        ExtractLinks(page, links, kBase);
        benchmark::DoNotOptimize(links.data());
    }
    // Setting bytes processed makes the library report bytes_per_second, the counter
    // TRatioReporter collects.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["links"] = static_cast<double>(links.size());
}

void BM_ScanOnly(benchmark::State& state)
{
    const std::string& page = Page();
    std::size_t values = 0;
    for (auto _ : state) {
        values = 0;
        // Only non-empty values are counted, and the kind is ignored, so the work left is the scan
        // itself.
        ScanLinkValues(page, [&](std::string_view value, TLinkValueKind) { values += !value.empty(); });
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["values"] = static_cast<double>(values);
}

void BM_ExtractLinksModern(benchmark::State& state)
{
    const std::string& page = ModernPage();
    std::vector<std::string> links;
    for (auto _ : state) {
        // This base matches the page's own base tag.
        ExtractLinks(page, links, "https://www.example-photos.com/galleries/summer/");
        benchmark::DoNotOptimize(links.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["links"] = static_cast<double>(links.size());
}

void BM_ScanOnlyModern(benchmark::State& state)
{
    const std::string& page = ModernPage();
    std::size_t values = 0;
    for (auto _ : state) {
        values = 0;
        ScanLinkValues(page, [&](std::string_view value, TLinkValueKind) { values += !value.empty(); });
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["values"] = static_cast<double>(values);
}

// The baseline: test every byte for "=" or a double quote and count the hits.
void BM_EqualsOrQuoteLoop(benchmark::State& state)
{
    const std::string& page = Page();
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        // Compares every byte to '=' or '"', which sets the floor the ratios are measured against.
        for (const char c : page)
            if (c == '=' || c == '"')
                ++hits;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["hits"] = static_cast<double>(hits);
}

// With five repetitions and aggregates only, the reporter receives mean, median and deviation rows
// for each benchmark, and it keeps the median.
BENCHMARK(BM_ExtractLinks)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScanOnly)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EqualsOrQuoteLoop)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExtractLinksModern)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScanOnlyModern)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints the console table, then the median rates and their ratios to the baseline.
class TRatioReporter final : public benchmark::ConsoleReporter {
public:
    // OO_None turns off the console reporter's colour and tabular output options.
    TRatioReporter() : ConsoleReporter(OO_None) {}

    // Stores bytes_per_second under each benchmark's function name. It takes the median aggregate,
    // or the single iteration run when the benchmark runs without repetitions. Deviation rows
    // carry the counter too, and the median check keeps them out.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const auto rate = run.counters.find("bytes_per_second");
            if ((median || run.run_type == Run::RT_Iteration) && rate != run.counters.end())
                m_rates[run.run_name.function_name] = rate->second.value;
        }
    }

    // If the baseline did not run, for example because a filter excluded it, operator[] gives 0
    // and no ratio table is printed. A benchmark missing from the map prints 0.0. For instance,
    // 400 MB/s against a 1600 MB/s baseline shows 0.250.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double baseline = m_rates["BM_EqualsOrQuoteLoop"];
        if (baseline <= 0)
            return;
        std::printf("\n%-22s %10s %12s\n", "median", "MB/s", "vs baseline");
        for (const char* name : {"BM_ExtractLinks", "BM_ScanOnly", "BM_EqualsOrQuoteLoop", "BM_ExtractLinksModern", "BM_ScanOnlyModern"})
            std::printf("%-22s %10.1f %12.3f\n", name, m_rates[name] / 1e6, m_rates[name] / baseline);
        std::printf("page %zu bytes, page of today's markup %zu bytes\n", Page().size(), ModernPage().size());
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    // Initialize removes the flags the library understands, and any argument left over makes the
    // program exit with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    // The runs go to this reporter instead of the default one, so the ratio table follows the
    // console output.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
