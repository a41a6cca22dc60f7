#pragma once

#include "base/option_key.h"

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

class TLineStore;

// The options of a project (its options list in project.dat, and the lines of
// its description in the repository), each with its type, its default and the
// value a new project is given. Code reads and writes them through these (the
// getters and setters of base/options_list.h that take a key); no other file
// spells an option's name. An integer that is not set reads -1, a string "",
// a Boolean false.
namespace Option {

// The project's identifier, "PRJ-" and hexadecimal digits; made when the project is.
inline constexpr TStringKey UIN{.name = "UIN"};
// The name of the project's folder, given on its first save.
inline constexpr TStringKey DiskName{.name = "DiskName"};
inline constexpr TStringKey Title{.name = "Title", .initial = "No Title"};
// The starting address.
inline constexpr TStringKey URL{.name = "URL"};
// "yyyy-MM-dd hh:mm", made when the project is.
inline constexpr TStringKey CreationDate{.name = "CreationDate"};
inline constexpr TStringKey Comments{.name = "Comments"};
// 0: a gallery, whose documents are followed only inside "Domain"; 1: a catalogue.
inline constexpr TIntegerKey URLKind{.name = "URLKind", .initial = 0};
// Bounds of an accepted picture in pixels; the maxima are stored only.
inline constexpr TIntegerKey MinWidth{.name = "MinWidth", .initial = 320};
inline constexpr TIntegerKey MinHeight{.name = "MinHeight", .initial = 200};
inline constexpr TIntegerKey MaxWidth{.name = "MaxWidth", .initial = 1024};
inline constexpr TIntegerKey MaxHeight{.name = "MaxHeight", .initial = 768};
// Bounds in bytes of an accepted picture and document.
inline constexpr TIntegerKey MinPicSize{.name = "MinPicSize", .initial = 20480};
inline constexpr TIntegerKey MaxPicSize{.name = "MaxPicSize", .initial = 512000};
inline constexpr TIntegerKey MaxDocSize{.name = "MaxDocSize", .initial = 204800};
// The wizard's choices; the crawl does not apply them.
inline constexpr TBooleanKey SkipByAspect{.name = "SkipByAspect", .initial = true};
inline constexpr TBooleanKey SkipGIF{.name = "SkipGIF", .initial = true};
// The project has been given a folder of its own.
inline constexpr TBooleanKey WasSaved{.name = "WasSaved", .initial = false};
inline constexpr TStringKey Category{.name = "Category", .initial = "Other"};
// Text within which the host of a followed document must occur (URLKind 0).
inline constexpr TStringKey Domain{.name = "Domain"};
// Stored only.
inline constexpr TBooleanKey Complete{.name = "Complete", .initial = false};
// Pictures and documents processed so far.
inline constexpr TIntegerKey PicsFinished{.name = "PicsFinished", .initial = 0};
inline constexpr TIntegerKey LinksFinished{.name = "LinksFinished", .initial = 0};
// Text that the address of a followed document must contain.
inline constexpr TStringKey SearchPath{.name = "SearchPath"};
// Resume positions of the crawl queue; LastDocProcessed is read as the fallback
// of LastInsertedLinkIndex and only ever removed.
inline constexpr TIntegerKey LastPicProcessed{.name = "LastPicProcessed"};
inline constexpr TIntegerKey LastInsertedLinkIndex{.name = "LastInsertedLinkIndex"};
inline constexpr TIntegerKey LastDocProcessed{.name = "LastDocProcessed"};
// The project came from or went to the shared repository.
inline constexpr TBooleanKey Contributed{.name = "Contributed"};
// The last rating sent for the project.
inline constexpr TIntegerKey LastVote{.name = "LastVote"};

// Every option the program knows.
inline constexpr auto All = std::tie(UIN, DiskName, Title, URL, CreationDate, Comments, URLKind, MinWidth, MinHeight,
                                     MaxWidth, MaxHeight, MinPicSize, MaxPicSize, MaxDocSize, SkipByAspect, SkipGIF,
                                     WasSaved, Category, Domain, Complete, PicsFinished, LinksFinished, SearchPath,
                                     LastPicProcessed, LastInsertedLinkIndex, LastDocProcessed, Contributed, LastVote);
inline constexpr auto Names = std::apply(
    [](const auto&... key) { return std::array<std::string_view, sizeof...(key)>{key.name...}; }, All);

// The options with an initial value, written after UIN, Title and CreationDate
// in this order when a project is made.
inline constexpr auto WrittenAtCreation = std::tie(URLKind, MinWidth, MinHeight, MaxWidth, MaxHeight, MinPicSize,
                                                   MaxPicSize, MaxDocSize, SkipByAspect, SkipGIF, WasSaved, Category,
                                                   Complete, PicsFinished, LinksFinished);

// A new project's options, in their order: the identifier and the creation
// date made by the caller, the others their initial values.
void WriteNew(TLineStore& options, std::string_view uin, std::string_view creationDate);

} // namespace Option

// The named lists of a project's lists (the sections of project.dat), in their order.
namespace ProjectList {
inline constexpr std::string_view Documents = "Documents";
inline constexpr std::string_view Pictures = "Pictures";
inline constexpr std::string_view Links = "Links";
} // namespace ProjectList

// The line of a description that carries the thumbnail (not an option).
inline constexpr std::string_view kDescriptionImage = "IMAGE";

// The categories a project is listed under, in their order: the lines of
// data/catnames.dat, built into the program, the wizard and the repository server.
const std::vector<std::string>& Categories();
