// The CPU time of the thumbnail check (ReadsAsJpeg) on the costliest thumbnails
// it accepts, 1024 x 1024 progressive JPEGs of 32 scans within 64 KiB, against
// the program's own 160 x 120 baseline thumbnail; and on files of many scans it
// refuses, where only the markers are walked.
//
//   thumbnail_check_bench [--runs N]

#include "description/description.h"

#include <QCoreApplication>

#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A JPEG of the given scans (none: baseline) at the highest quality that fits maxBytes.
QByteArray Jpeg(int width, int height, int components, const std::vector<jpeg_scan_info>& scans, qsizetype maxBytes)
{
    for (int quality = 95; quality >= 5; quality -= 5) {
        jpeg_compress_struct info{};
        jpeg_error_mgr error{};
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = static_cast<JDIMENSION>(width);
        info.image_height = static_cast<JDIMENSION>(height);
        info.input_components = components;
        info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        if (!scans.empty()) {
            info.scan_info = scans.data();
            info.num_scans = static_cast<int>(scans.size());
        }
        jpeg_start_compress(&info, TRUE);
        std::vector<unsigned char> row(static_cast<std::size_t>(width * components));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * components; ++x)
                row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(((x / 3) * 255 / width + y * 3 + ((x * 131 + y * 71) % 23)) & 255);
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
        std::free(buffer);
        if (bytes.size() <= maxBytes)
            return bytes;
    }
    return {};
}

jpeg_scan_info Scan(std::initializer_list<int> components, int ss, int se, int ah, int al)
{
    jpeg_scan_info s{};
    s.comps_in_scan = static_cast<int>(components.size());
    int i = 0;
    for (int c : components)
        s.component_index[i++] = c;
    s.Ss = ss;
    s.Se = se;
    s.Ah = ah;
    s.Al = al;
    return s;
}

// 32 scans, each over every block: DC first and refined, then for each colour
// component its whole AC band first at a coarse step and refined nine times.
std::vector<jpeg_scan_info> RefiningScript()
{
    std::vector<jpeg_scan_info> s = {Scan({0, 1, 2}, 0, 0, 0, 1), Scan({0, 1, 2}, 0, 0, 1, 0)};
    for (int c = 0; c < 3; ++c) {
        s.push_back(Scan({c}, 1, 63, 0, 9));
        for (int al = 9; al > 0; --al)
            s.push_back(Scan({c}, 1, 63, al, al - 1));
    }
    return s;
}

// Grey, the DC then single-coefficient bands.
std::vector<jpeg_scan_info> BandScript(int scans)
{
    std::vector<jpeg_scan_info> s;
    for (int i = 0; i < scans; ++i)
        s.push_back(Scan({0}, i, i == 0 ? 0 : (i == scans - 1 ? 63 : i), 0, 0));
    return s;
}

void Measure(const char* what, const QByteArray& jpeg, int runs)
{
    std::vector<double> times;
    bool accepted = false;
    for (int i = 0; i < runs; ++i) {
        const double start = CpuMs();
        accepted = ReadsAsJpeg(jpeg);
        times.push_back(CpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("%-52s %6lld bytes  %-8s CPU median %7.2f ms, max %7.2f ms\n", what, static_cast<long long>(jpeg.size()),
                accepted ? "accepted" : "refused", times[times.size() / 2], times.back());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    Measure("baseline 160 x 120 colour (the program's size)", Jpeg(160, 120, 3, {}, kMaxThumbnailBytes), runs);
    Measure("1024 x 1024 colour, 32 refining scans", Jpeg(1024, 1024, 3, RefiningScript(), kMaxThumbnailBytes), runs);
    Measure("1024 x 1024 grey, 32 spectral scans", Jpeg(1024, 1024, 1, BandScript(32), kMaxThumbnailBytes), runs);
    Measure("1024 x 1024 grey, 33 spectral scans", Jpeg(1024, 1024, 1, BandScript(33), kMaxThumbnailBytes), runs);
    // many scans repeated in one small file, as an attacker would make it
    QByteArray repeated = Jpeg(64, 64, 1, BandScript(2), kMaxThumbnailBytes);
    const qsizetype firstScan = repeated.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = repeated.lastIndexOf(QByteArray("\xFF\xD9", 2));
    const QByteArray scan = repeated.mid(firstScan, end - firstScan);
    QByteArray many = repeated.left(firstScan);
    while (many.size() + scan.size() + 2 <= kMaxThumbnailBytes)
        many += scan;
    many += QByteArray("\xFF\xD9", 2);
    Measure("64 x 64 grey, scans repeated to fill 64 KiB", many, runs);
    return 0;
}
