#pragma once

#include <string_view>

// Keys of the settings file (config.dat) with their defaults; code reads and
// writes the settings through these.
struct TIntegerSetting {
    std::string_view name;
    int defaultValue;
};

// Milliseconds between two pictures of the slide show.
inline constexpr TIntegerSetting SlideShowInterval{"SlideShow_Interval", 4000};
// 0 forward, 1 reverse, 2 random.
inline constexpr TIntegerSetting SlideShowDirection{"SlideShow_Direction", 0};
// A running crawl saves its project at the latest this many milliseconds after
// its last save, and after this many records stored since; 0 turns either off.
// Not written into a new settings file: a missing one reads as its default.
inline constexpr TIntegerSetting AutoSaveInterval{"AutoSaveInterval", 60000};
inline constexpr TIntegerSetting AutoSaveRecords{"AutoSaveRecords", 500};

struct TStringSetting {
    std::string_view name;
    std::string_view defaultValue;
};
struct TBooleanSetting {
    std::string_view name;
};

// Base address of the shared repository's pages, ending with "/".
inline constexpr TStringSetting RepositoryURL{"RepositoryURL", "http://repository.fotoloom.org/plm/catalog/"};
// The user's consent to contributing and rating projects automatically.
inline constexpr TBooleanSetting AutoContribute{"AutoContribute"};
