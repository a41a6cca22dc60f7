#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string_view>

// The wait an answer's "Retry-After" asks for, in whole seconds from now: a count
// of seconds, or an HTTP date (IMF-fixdate, RFC 850 or asctime form) of which a
// past one asks for none. None when the value reads as neither (garbage, a sign);
// a count too large for 32 bits reads as the largest.
std::optional<std::int64_t> RetryAfterSeconds(std::string_view value, const QDateTime& now);
