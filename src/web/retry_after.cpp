/*
 * Turns a Retry-After value into a number of seconds to wait. RetryAfterSeconds trims spaces and
 * tabs at both ends. An all-digit value is read as a count, capped at INT32_MAX. Any other value
 * goes to HttpDate, which splits it into space-separated words, picks one of three date shapes by
 * the number and form of those words, and builds a UTC QDateTime. The wait is the distance from
 * the given now to that date, and it never goes below zero.
 */
#include "web/retry_after.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <array>
#include <climits>
#include <string>
#include <vector>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

// Every call passes one to four bytes that AllDigits has already checked, so the int cannot
// overflow.
int Number(std::string_view digits)
{
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// Returns 1 for "Jan" through 12 for "Dec", and 0 for anything else, including another letter
// case; HttpDate then refuses the date.
int MonthOf(std::string_view name)
{
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (name == kMonths[i])
            return static_cast<int>(i) + 1;
    return 0;
}

bool IsDayName(std::string_view name)
{
    static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 7> kLong = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                              "Friday", "Saturday", "Sunday"};
    for (std::size_t i = 0; i < kShort.size(); ++i)
        if (name == kShort[i] || name == kLong[i])
            return true;
    return false;
}

// Takes exactly "HH:MM:SS" and leaves the ranges to QTime, so "24:00:00" or "23:59:60" give an
// invalid time and the date is refused.
QTime TimeOf(std::string_view s)
{
    if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !AllDigits(s.substr(0, 2)) || !AllDigits(s.substr(3, 2))
        || !AllDigits(s.substr(6, 2)))
        return QTime();
    return QTime(Number(s.substr(0, 2)), Number(s.substr(3, 2)), Number(s.substr(6, 2)));
}

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994", as UTC; invalid when it is none of them.
QDateTime HttpDate(std::string_view s)
{
    // Empty words between repeated spaces are dropped, so the asctime form's padded day in "Nov
    // 6" splits into "Nov" and "6".
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t end = s.find(' ', i);
        const std::string_view word = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (!word.empty())
            words.push_back(word);
        if (end == std::string_view::npos)
            break;
        i = end + 1;
    }
    int day = 0;
    int month = 0;
    int year = -1;
    QTime time;
    // IMF-fixdate: a day name with a comma, a two-digit day, a month name, a four-digit year, the
    // time and "GMT", six words in all.
    if (words.size() == 6 && words[0].size() == 4 && words[0][3] == ',' && IsDayName(words[0].substr(0, 3))
        && words[1].size() == 2 && AllDigits(words[1]) && words[3].size() == 4 && AllDigits(words[3])
        && words[5] == "GMT") {
        day = Number(words[1]);
        month = MonthOf(words[2]);
        year = Number(words[3]);
        time = TimeOf(words[4]);
    } else if (words.size() == 4 && words[0].size() > 1 && words[0].back() == ',' && IsDayName(words[0].substr(0, words[0].size() - 1))
               && words[1].size() == 9 && words[1][2] == '-' && words[1][6] == '-' && words[3] == "GMT") {
        // RFC 850 puts "06-Nov-94" in nine characters: the day at 0, the month name at 3 and the
        // year at 7. When either number is not all digits, day and month stay 0 and the date is
        // refused below.
        const std::string_view date = words[1];
        if (AllDigits(date.substr(0, 2)) && AllDigits(date.substr(7, 2))) {
            day = Number(date.substr(0, 2));
            month = MonthOf(date.substr(3, 3));
            // two-digit years: the century that puts the date no more than 50 years ahead
            year = Number(date.substr(7, 2));
            // "94" gives 1994, "69" gives 2069 and "70" gives 1970.
            year += year < 70 ? 2000 : 1900;
            time = TimeOf(words[2]);
        }
    } else if (words.size() == 5 && IsDayName(words[0]) && words[2].size() <= 2 && AllDigits(words[2])
               && words[4].size() == 4 && AllDigits(words[4])) {
        // asctime puts the month name first, then a one- or two-digit day, the time and a
        // four-digit year, with no zone word.
        month = MonthOf(words[1]);
        day = Number(words[2]);
        year = Number(words[4]);
        time = TimeOf(words[3]);
    }
    // When no shape matched, year is -1 and month and day are 0. Month 0 is refused here, and
    // QDate checks the day against the month and leap years, so "29 Feb 1900" is invalid.
    const QDate date(year, month, day);
    if (month == 0 || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, QTimeZone::utc());
}

} // namespace

std::optional<std::int64_t> RetryAfterSeconds(std::string_view value, const QDateTime& now)
{
    // Only spaces and tabs count as padding. A signed value such as "+5" or "-5" fails both
    // readings and gives none.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (AllDigits(value)) {
        std::int64_t seconds = 0;
        for (char c : value) {
            seconds = seconds * 10 + (c - '0');
            // Stopping at the first step past INT32_MAX keeps seconds small enough that the next
            // "* 10 + 9" cannot overflow int64, however many digits follow. "99999999999" gives
            // 2147483647.
            if (seconds > INT32_MAX)
                return INT32_MAX;
        }
        return seconds;
    }
    const QDateTime date = HttpDate(value);
    if (!date.isValid())
        return std::nullopt;
    // secsTo measures across the time zones of now and the UTC date. A date now or in the past
    // gives 0.
    const std::int64_t seconds = now.secsTo(date);
    return seconds > 0 ? seconds : 0;
}
