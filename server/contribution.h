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

// Bounds on what one contribution may hold.
inline constexpr std::size_t kMaxOptionValueBytes = 4096;
inline constexpr std::size_t kMaxOptionNameBytes = 64;
inline constexpr std::size_t kMaxOptions = 256;

// Reads a contribution body ("UIN=...&", name=value pairs, "IMAGE=hex&") and
// checks it. False with a short reason for the sender when it is refused; a
// thumbnail that is not a small JPEG is dropped, not refused.
bool ParseContribution(std::string_view body, TContribution& contribution, std::string* reason);

// Text made fit to show and to store as text: invalid UTF-8 read as Latin-1,
// control characters as spaces, at most maxBytes of whole characters.
std::string DisplayText(std::string_view value, std::size_t maxBytes = kMaxOptionValueBytes);
