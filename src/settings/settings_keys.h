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
