/*
 * Builds a crawled project in memory for the benchmarks. One seeded generator drives small helpers
 * for words, hosts and identifiers. Each loop fills a TFileRecord, adds its line to the documents
 * or pictures list, and adds its link to the links list. With the same seed and counts, every call
 * draws the same sequence, so each run builds the same project.
 */
#pragma once

#include "project/file_record.h"
#include "project/project.h"

#include <random>
#include <string>

// Fills a project with documents and pictures whose lines look like a real
// crawl's: many hosts, nested gallery paths, every state, all 23 items, and a
// Links list holding every address ever queued.
inline void FillCrawledProject(TProject& project, int documents, int pictures, unsigned seed = 1)
{
    std::mt19937 random(seed);
    static const char* const kWords[] = {"gallery", "photos", "albums", "summer", "travel", "2004", "nature", "pics",
                                         "archive", "best", "city", "people", "night", "beach", "old", "new"};
    // The list holds 16 words, so the modulus can pick any of them.
    auto word = [&] { return std::string(kWords[random() % 16]); };
    // Host numbers run from 0 to 499, so there are at most 16 x 500 = 8000 distinct hosts.
    auto host = [&] { return "www." + word() + std::to_string(random() % 500) + ".com"; };
    auto id = [&] {
        char buffer[16];
        // The longest output is 13 characters (1 + 2 + 1 + 2 + 2 + 5, e.g. the last field at most
        // 0xFFFFE), so the 16-byte buffer always fits it with its terminator.
        std::snprintf(buffer, sizeof buffer, "0%02X%X%02X%02X%05X", 26u, static_cast<unsigned>(1 + random() % 12),
                      static_cast<unsigned>(1 + random() % 28), static_cast<unsigned>(random() % 60),
                      static_cast<unsigned>(random() % 0xFFFFF));
        return std::string(buffer);
    };
    // row references as a run of the program writes them: a view's serial in the
    // high 32 bits, the row + 1 in the low ones
    const qint64 docsSerial = (1 << 20) + static_cast<qint64>(random() % (1 << 29));
    // docsSerial is below 2^30, so shifting it left by 32 stays inside a positive qint64; the
    // pictures serial differs by one, so references from the two lists never coincide.
    const qint64 picsSerial = docsSerial + 1;
    TOptionsList& docs = *project.Documents();
    TOptionsList& pics = *project.Pictures();
    TOptionsList& links = *project.Links();
    for (int i = 0; i < documents; ++i) {
        TFileRecord r;
        r.FileID = "FILE-" + id();
        const std::string h = host();
        r.Link = "http://" + h + "/" + word() + "/" + word() + "/page" + std::to_string(i) + ".html";
        r.URL = r.Link;
        r.Referer = "http://" + h + "/" + word() + "/index.html";
        r.Origin = "None";
        const unsigned roll = random() % 10;
        // Rolls 0 to 6 give 70% succeeded, then 10% each failed, deferred and initial.
        r.Status = roll < 7 ? "flsSucceed" : roll < 8 ? "flsFailed" : roll < 9 ? "flsDeferred" : "flsInitial";
        r.Attempts = r.Status == "flsInitial" ? 0 : 1 + random() % 3;
        r.ContentSize = static_cast<int>(2000 + random() % 60000);
        r.ResultText = r.Status == "flsFailed" ? "HTTP Error: 404" : r.Status == "flsSucceed" ? "OK" : "";
        r.HTTPCode = r.Status == "flsFailed" ? 404 : 0;
        // Row i = 0 gets 1 in the low 32 bits.
        r.ListItem = (docsSerial << 32) | (i + 1);
        docs.Add(r.ToLine());
        links.Add(r.Link);
    }
    for (int i = 0; i < pictures; ++i) {
        TFileRecord r;
        r.FileID = "FILE-" + id();
        const std::string h = host();
        r.Link = "http://" + h + "/" + word() + "/" + word() + "/images/img" + std::to_string(i) + ".jpg";
        r.URL = r.Link;
        // Twenty pictures share one referring page, e.g. pictures 0 to 19 all point to page0.html.
        r.Referer = "http://" + h + "/" + word() + "/page" + std::to_string(i / 20) + ".html";
        r.Origin = "None";
        r.IsPicture = true;
        const unsigned roll = random() % 10;
        // Pictures are never deferred: 80% succeeded, 10% failed, 10% initial.
        r.Status = roll < 8 ? "flsSucceed" : roll < 9 ? "flsFailed" : "flsInitial";
        r.Attempts = r.Status == "flsInitial" ? 0 : 1;
        r.ContentSize = static_cast<int>(20480 + random() % 400000);
        if (r.Status == "flsSucceed") {
            // Drops the five-character "FILE-" prefix from the identifier.
            r.FileName = r.FileID.substr(5) + ".jpg";
            r.ResultText = "OK";
            r.PicWidth = 640 + static_cast<int>(random() % 1000);
            r.PicHeight = 480 + static_cast<int>(random() % 700);
        } else if (r.Status == "flsFailed") {
            r.ResultText = "Dimensions are out of bounds ( 200x150  320x200 )";
            r.PicWidth = 200;
            r.PicHeight = 150;
        }
        r.ListItem = (picsSerial << 32) | (i + 1);
        pics.Add(r.ToLine());
        links.Add(r.Link);
    }
}
