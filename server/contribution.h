#pragma once

#include "description/description.h"

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

// A contribution as the repository keeps it: its identifier, every option as it
// was sent (values decoded), the thumbnail when it is a small JPEG, and the fields
// the search page shows, taken from the options.
struct TContribution {
    std::string uin;
    std::vector<TDescriptionOption> options;
    QByteArray thumbnail;  // empty when none came or it was not a small JPEG
    std::string title;     // display texts: valid UTF-8, control characters as spaces
    std::string category;
    std::string comments;
    std::string url;
    int picsFinished = 0;
};

// Bounds on what one contribution may hold, near what the program sends (its
// contributions average 11.5 KB, most of it the thumbnail as hexadecimal).
inline constexpr std::size_t kMaxOptionValueBytes = 2048;
inline constexpr std::size_t kMaxImageTextBytes = 128 * 1024;
inline constexpr std::size_t kMaxOptionNameBytes = 64;
inline constexpr std::size_t kMaxOptions = 64;

// Reads a contribution body ("UIN=...&", name=value pairs, "IMAGE=hex&") and
// checks it. False with a short reason for the sender when it is refused; a
// thumbnail that is not a small JPEG is dropped, not refused. Options the
// program does not know, and a second option of a name already read (names
// compared without regard to case), are dropped; Title, Category and Comments
// are cleaned of control characters.
bool ParseContribution(std::string_view body, TContribution& contribution, std::string* reason);

// True for the names of the options a project of the program holds.
bool IsKnownProjectOption(std::string_view name);

// Text made fit to show and to store as text: invalid UTF-8 read as Latin-1,
// control and bidirectional-override characters as spaces (but CR LF pairs when
// keepLineBreaks), at most maxBytes of whole characters.
std::string DisplayText(std::string_view value, std::size_t maxBytes = kMaxOptionValueBytes, bool keepLineBreaks = false);
