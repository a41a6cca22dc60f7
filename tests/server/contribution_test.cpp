// What the server takes from a contribution, how it counts client addresses, and
// which thumbnails it decodes: without a server.

#include "contribution.h"
#include "rate_limiter.h"

#include "description/description.h"
#include "support/picture_fixture.h"
#include "web/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts JPEG start-of-scan markers (0xFF followed by 0xDA) with a plain byte scan. The loop stops
// one byte short of the end so that jpeg[i + 1] stays in range, which means a buffer of fewer than
// two bytes counts 0.
int CountScans(const QByteArray& jpeg)
{
    int scans = 0;
    for (qsizetype i = 0; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xDA)
            ++scans;
    return scans;
}

// Gives every case the same valid start, so each case only varies what follows. The UIN comes
// twice, first as the project's UIN and then as the UIN option with the same value. When the two
// differ, the server refuses the body.
std::string Good(const std::string& rest)
{
    return "UIN=PRJ-00A1&UIN=PRJ-00A1&Title=x&URL=http%3A%2F%2Fh.example%2F&" + rest;
}

// Returns a pointer into c.options for the first option of that name, or null when there is none.
// The pointer stays valid only while c lives unchanged.
const std::string* OptionOf(const TContribution& c, const std::string& name)
{
    for (const auto& [n, v] : c.options)
        if (n == name)
            return &v;
    return nullptr;
}

} // namespace

TEST(ThumbnailCheck, AProgressiveJpegOfManyScansIsRefusedBeforeDecoding)
{
    // Before judging ReadsAsJpeg, the ASSERT_EQ lines check that the fixture really built
    // kMaxThumbnailScans and kMaxThumbnailScans + 1 scans.
    const QByteArray fits = ProgressiveJpeg(kMaxThumbnailScans);
    const QByteArray tooMany = ProgressiveJpeg(kMaxThumbnailScans + 1);
    const QByteArray many = ProgressiveJpeg(64);
    ASSERT_EQ(CountScans(fits), kMaxThumbnailScans);
    ASSERT_EQ(CountScans(tooMany), kMaxThumbnailScans + 1);
    EXPECT_TRUE(ReadsAsJpeg(fits));
    EXPECT_FALSE(ReadsAsJpeg(tooMany));
    EXPECT_FALSE(ReadsAsJpeg(many));
    // the frame's size is read from its marker, progressive or not
    EXPECT_TRUE(ReadsAsJpeg(ProgressiveJpeg(4, kMaxThumbnailSide, 16)));
    EXPECT_FALSE(ReadsAsJpeg(ProgressiveJpeg(4, kMaxThumbnailSide + 1, 16)));
    // a marker whose length runs past the end, and a file cut inside its scans
    QByteArray broken = fits;
    broken[3] = '\x7F';
    EXPECT_FALSE(ReadsAsJpeg(broken));
    // The cut falls just before the first 0xFF 0xDA, so every header is whole but no scan follows.
    EXPECT_FALSE(ReadsAsJpeg(fits.left(fits.indexOf(QByteArray("\xFF\xDA", 2)))));
}

TEST(ContributionReader, BoundsNearWhatTheProgramSends)
{
    struct TCase {
        std::string body;
        bool taken;
    };
    std::string options64;
    for (int i = 0; i < 61; ++i)  // with UIN, Title and URL: 64
        options64 += "Comments=c&";
    std::string hex(kMaxImageTextBytes, 'A');
    // Each limit is tried at its edge and one past it: 64 options against 65, a value of
    // kMaxOptionValueBytes against one byte more, and an IMAGE of kMaxImageTextBytes characters
    // against two more. The %41 case is three times the limit as sent but kMaxOptionValueBytes
    // once decoded, and it is taken, so the bound applies to the decoded value.
    const std::vector<TCase> cases = {
        {Good(options64), true},
        {Good(options64 + "Domain=d&"), false},
        {Good("Comments=" + std::string(kMaxOptionValueBytes, 'c') + "&"), true},
        {Good("Comments=" + std::string(kMaxOptionValueBytes + 1, 'c') + "&"), false},
        {Good("Comments=" + [] { std::string a; for (std::size_t i = 0; i < kMaxOptionValueBytes; ++i) a += "%41"; return a; }() + "&"), true},
        {Good("Domain=" + std::string(kMaxOptionValueBytes, '+') + "&"), true},
        {Good("IMAGE=" + hex + "&"), true},
        {Good("IMAGE=" + hex + "AB&"), false},
    };
    for (const TCase& c : cases) {
        TContribution contribution;
        std::string reason;
        EXPECT_EQ(ParseContribution(c.body, contribution, &reason), c.taken) << c.body.substr(50, 60) << " " << reason;
    }
}

TEST(ContributionReader, UnknownShadowingAndRepeatedOptionsAreDroppedAndTextsCleaned)
{
    const std::string body = Good(
        "image=00&Image=FFD8&Unknown=1&title=second&TITLE=third&"
        "Category=Nat%07ure&Comments=one%0D%0Atwo%0Athree%0Dfour%1B%5B31m%E2%80%AEevil&IMAGE=&"
        "Domain=" + FormEncode("a\x1b" "b") + "&");
    TContribution c;
    std::string reason;
    ASSERT_TRUE(ParseContribution(body, c, &reason)) << reason;
    std::vector<std::string> names;
    for (const auto& [name, value] : c.options)
        names.push_back(name);
    // Kept options stay in the order they were sent. Title keeps the x from Good, because later
    // title and TITLE do not replace it. The image, Image and Unknown options are dropped, and no
    // IMAGE entry appears among the names.
    EXPECT_EQ(names, (std::vector<std::string>{"UIN", "Title", "URL", "Category", "Comments", "Domain"}));
    EXPECT_EQ(*OptionOf(c, "Title"), "x");
    // %07 decodes to a control byte, and that byte becomes one space: "Nat%07ure" gives "Nat ure".
    // Likewise, the three-byte sequence before "evil" becomes a single space.
    EXPECT_EQ(*OptionOf(c, "Category"), "Nat ure");
    // the wizard's CR LF line breaks stay; a lone CR or LF, ESC and the override do not
    EXPECT_EQ(*OptionOf(c, "Comments"), "one\r\ntwo three four [31m evil");
    EXPECT_EQ(c.comments, "one\r\ntwo three four [31m evil");
    EXPECT_EQ(c.category, "Nat ure");
    // other options are the program's to read as they were sent
    EXPECT_EQ(*OptionOf(c, "Domain"), "a\x1b" "b");

    TContribution titled;
    ASSERT_TRUE(ParseContribution("UIN=PRJ-1&Title=" + FormEncode("A\x1b]0;x\x07\r\nB\xE2\x80\xAE\xE2\x81\xA6" "C\xC2\x9B")
                                      + "&URL=http%3A%2F%2Fh.example%2F&",
                                  titled, &reason))
        << reason;
    // In a Title even CR and LF become spaces. Traced: ESC gives the first space, BEL, CR and LF
    // give the three after "x", each three-byte sequence gives one of the two before "C", and the
    // final two bytes give the trailing space.
    EXPECT_EQ(*OptionOf(titled, "Title"), "A ]0;x   B  C ");
}

TEST(ClientAddressKey, FoldsMappedAddressesAndGroupsIpv6ByItsNetwork)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::FFFF:192.0.2.7", "192.0.2.7"},
        {"::ffff:c000:207", "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"[2001:db8:1:2::5]", "2001:db8:1:2::/64"},
        {"fe80::1%eth0", "fe80:0:0:0::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "0:0:0:0::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(AddressKey(address), key) << address;
    // IPv6 loopback falls in its own /64 and so never shares a count with the mapped IPv4
    // loopback.
    EXPECT_NE(AddressKey("::1"), AddressKey("::ffff:127.0.0.1"));
}

TEST(DailyQuota, CountsProjectsAndBytesPerKeyForADay)
{
    using namespace std::chrono;
    // t0 is an arbitrary point on the quota's own clock, so that hour offsets can be added to it.
    const TDailyQuota::TClock::time_point t0{hours(1000)};
    TDailyQuota projects(2, 0);
    EXPECT_TRUE(projects.Admit("a", 100, t0));
    EXPECT_TRUE(projects.Admit("a", 100, t0 + hours(1)));
    // The first argument allows two projects per key: a third within the day is refused, while key
    // "b" keeps its own count.
    EXPECT_FALSE(projects.Admit("a", 100, t0 + hours(2)));
    EXPECT_TRUE(projects.Admit("b", 100, t0 + hours(2)));
    EXPECT_TRUE(projects.Admit("a", 100, t0 + hours(24)));

    TDailyQuota bytes(0, 1000);
    EXPECT_TRUE(bytes.Admit("a", 600, t0));
    // 600 + 401 exceeds 1000 and is refused. The refused request is not counted, since 400
    // afterwards brings the total to exactly 1000, which the limit still admits.
    EXPECT_FALSE(bytes.Admit("a", 401, t0));
    EXPECT_TRUE(bytes.Admit("a", 400, t0));
    EXPECT_FALSE(bytes.Admit("a", 1, t0 + hours(23)));
    // A limit of zero means no limit, so even 1 GiB is admitted.
    EXPECT_TRUE(TDailyQuota(0, 0).Admit("a", 1 << 30, t0));
}
