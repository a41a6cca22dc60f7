#pragma once

#include "base/option_key.h"

#include <string_view>
#include <tuple>

// The keys of the settings file (config.dat), each with its type and default.
// Code reads and writes the settings through these (the getters and setters of
// base/options_list.h that take a key); no other file spells a setting's name.
namespace Setting {

// Fetch attempts of one address before it counts as failed.
inline constexpr TIntegerKey MaxAttempts{.name = "MaxAttempts", .initial = 3, .minusOneIsUnset = true};
// Milliseconds between two pictures of the slide show.
inline constexpr TIntegerKey SlideShowInterval{.name = "SlideShow_Interval", .initial = 4000};
// 0 forward, 1 reverse, 2 random.
inline constexpr TIntegerKey SlideShowDirection{.name = "SlideShow_Direction", .initial = 0};
// Base address of the shared repository's pages, ending with "/".
inline constexpr TStringKey RepositoryURL{.name = "RepositoryURL",
                                          .initial = "http://repository.fotoloom.org/plm/catalog/"};
// Written with its default only; nothing reads it.
inline constexpr TStringKey SelectedCategory{.name = "Selectedcategory", .initial = "Other"};
// Milliseconds after which a running fetch is abandoned.
inline constexpr TIntegerKey MaxTimeOut{.name = "MaxTimeOut", .initial = 180000, .minusOneIsUnset = true};
// Select, and open in the viewer, a newly downloaded picture.
inline constexpr TBooleanKey SelectNewPic{.name = "SelectNewPic", .initial = true};
inline constexpr TBooleanKey OpenNewPic{.name = "OpenNewPic", .initial = true};
// The user's consent to contributing and rating projects automatically.
inline constexpr TBooleanKey AutoContribute{.name = "AutoContribute"};
// Service a slot as soon as its fetch ends, and fetch pictures in every slot.
inline constexpr TBooleanKey EagerSlots{.name = "EagerSlots"};
// Read each site's robots.txt and fetch nothing it refuses to the robot "Fotoloom".
inline constexpr TBooleanKey ObeyRobots{.name = "ObeyRobots", .defaultValue = true};
// A running crawl saves its project at the latest this many milliseconds after
// its last save, and after this many records stored since; 0 turns either off.
inline constexpr TIntegerKey AutoSaveInterval{.name = "AutoSaveInterval", .defaultValue = 60000};
inline constexpr TIntegerKey AutoSaveRecords{.name = "AutoSaveRecords", .defaultValue = 500};
// A PEM file of CA certificates trusted for https besides the system's store; "" none.
inline constexpr TStringKey CAFile{.name = "CAFile"};
// A crawl keeps one file of each photograph, the largest of its copies.
inline constexpr TBooleanKey KeepLargestCopy{.name = "KeepLargestCopy", .defaultValue = true};

// The settings start-up writes with their initial values when they are not
// set, in this order (so a new config.dat holds these eight lines); the others
// are not written and read as their defaults until set. A setting that is not
// set reads as its default: -1, "" or false unless declared otherwise.
inline constexpr auto WrittenAtStartUp = std::tie(MaxAttempts, SlideShowInterval, SlideShowDirection, RepositoryURL,
                                                  SelectedCategory, MaxTimeOut, SelectNewPic, OpenNewPic);

// The line of categories.dat whose keywords are the adult words; a project
// whose pages hold one is put in this category.
inline constexpr std::string_view AdultCategory = "Erotic";

} // namespace Setting
