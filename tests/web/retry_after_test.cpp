#include "web/retry_after.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

struct TRetryCase {
    const char* value;
    std::optional<std::int64_t> seconds;
};

class RetryAfterTest : public ::testing::TestWithParam<TRetryCase> {};

TEST_P(RetryAfterTest, ReadsSecondsOrADate)
{
    // the dates below are read against this moment
    const QDateTime now(QDate(2026, 12, 13), QTime(8, 0, 0), QTimeZone::utc());
    const TRetryCase& c = GetParam();
    EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryAfterTest,
    ::testing::Values(TRetryCase{"2", 2}, TRetryCase{" 120\t", 120}, TRetryCase{"0", 0}, TRetryCase{"0007", 7},
                      // huge counts saturate rather than wrap
                      TRetryCase{"99999999999999999999999", INT32_MAX}, TRetryCase{"2147483648", INT32_MAX},
                      // the three forms of an HTTP date
                      TRetryCase{"Sun, 13 Dec 2026 08:01:30 GMT", 90}, TRetryCase{"Sunday, 13-Dec-26 08:00:05 GMT", 5},
                      TRetryCase{"Sun Dec 13 08:10:00 2026", 600}, TRetryCase{"Sun Dec  13 08:10:00 2026", 600},
                      // a date gone by asks for no wait
                      TRetryCase{"Tue, 01 Jan 2002 00:00:00 GMT", 0},
                      // garbage, signs, fractions and broken dates ask for nothing
                      TRetryCase{"", std::nullopt}, TRetryCase{"-5", std::nullopt}, TRetryCase{"+5", std::nullopt},
                      TRetryCase{"1.5", std::nullopt}, TRetryCase{"soon", std::nullopt},
                      TRetryCase{"5 s", std::nullopt}, TRetryCase{"Sun, 13 Dec 2026 08:01:30", std::nullopt},
                      TRetryCase{"Sun, 31 Feb 2026 08:01:30 GMT", std::nullopt},
                      TRetryCase{"Sun, 13 Dec 2026 25:01:30 GMT", std::nullopt},
                      TRetryCase{"Xyz, 13 Dec 2026 08:01:30 GMT", std::nullopt},
                      TRetryCase{"Sun, 13 Foo 2026 08:01:30 GMT", std::nullopt}));

} // namespace
