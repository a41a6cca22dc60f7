/*
 * Tests the text form of TFileRecord: ToText writes 23 comma-list items, and ToLine prefixes a
 * line name. FromText reads every stored field back, including quoted and control characters, and
 * on malformed text it fails while keeping what it had read. Tests also cover LooksLikeGallery and
 * GetInfo. The text is split with ReadCommaList and rebuilt with WriteCommaList to check positions
 * and to make damaged input.
 */
#include "project/file_record.h"
#include "base/comma_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A record shaped like one AddLinks makes: URL left empty, Origin "None".
TFileRecord FoundLink()
{
    TFileRecord r;
    r.Link = "http://www.h.com/gallery/a.html";
    r.Referer = "http://www.h.com/";
    r.Origin = "None";
    return r;
}

TEST(FileRecord, TextFormHas23ItemsAndFillsURLFromLink)
{
    TFileRecord r = FoundLink();
    // ToText fills the empty URL from Link as it writes, which the next check relies on.
    const std::string text = r.ToText();
    EXPECT_EQ(r.URL, r.Link);
    std::vector<std::string> items;
    ReadCommaList(text, items);
    ASSERT_EQ(items.size(), 23u);
    EXPECT_EQ(items[0], r.Link);
    EXPECT_EQ(items[1], r.FileID);
    EXPECT_EQ(items[4], "flsInitial");
    // Item 13 is "DOC" for a record that is not a picture.
    EXPECT_EQ(items[13], "DOC");
    EXPECT_EQ(text.substr(text.size() - 7), ",,,,,,,");
    EXPECT_EQ(text, r.Link + "," + r.FileID + ",," + r.Referer + ",flsInitial,0,None,0,,0," + r.Link + ",,,DOC,0,0,,,,,,,");
}

TEST(FileRecord, ReadsBackEveryStoredField)
{
    TFileRecord r = FoundLink();
    // A space, a comma and quotes in the URL force quoting in the comma list.
    r.URL = "http://www.h.com/a b,\"c\".jpg";
    r.FileName = "004A0F3B02C5.jpg";
    r.Status = "flsSucceed";
    r.Attempts = 2;
    r.ContentSize = 52224;
    r.HTTPCode = 503;
    r.ResultText = "HTTP Error: 503";
    // A ListItem value above 32 bits checks that the full 64-bit value is stored.
    r.ListItem = 0x1234500000007LL;
    r.IsPicture = true;
    r.PicWidth = 1536;
    r.PicHeight = 1024;
    r.HeaderRetry = true;
    const std::string line = r.ToLine();
    // The ResultText contains a space, so it is written quoted.
    EXPECT_NE(line.find("\"HTTP Error: 503\""), std::string::npos);
    // Both the named line and the bare text must parse to the same fields.
    for (const std::string& text : {line, r.ToText()}) {
        TFileRecord back;
        ASSERT_TRUE(back.FromText(text));
        EXPECT_EQ(back.URL, r.URL);
        EXPECT_EQ(back.FileID, r.FileID);
        EXPECT_EQ(back.FileName, r.FileName);
        EXPECT_EQ(back.Referer, r.Referer);
        EXPECT_EQ(back.Status, r.Status);
        EXPECT_EQ(back.Attempts, 2);
        EXPECT_EQ(back.Origin, "None");
        EXPECT_EQ(back.ContentSize, 52224);
        EXPECT_EQ(back.HTTPCode, 503);
        EXPECT_EQ(back.Link, r.Link);
        EXPECT_EQ(back.ResultText, r.ResultText);
        EXPECT_EQ(back.ListItem, r.ListItem);
        EXPECT_TRUE(back.IsPicture);
        EXPECT_EQ(back.PicWidth, 1536);
        EXPECT_EQ(back.PicHeight, 1024);
        // HeaderRetry is not part of the text form, so it reads back false even though it was
        // true.
        EXPECT_FALSE(back.HeaderRetry);
    }
    TFileRecord copy;
    copy.Assign(r);
    EXPECT_EQ(copy.ToLine(), r.ToLine());
}

TEST(FileRecord, ControlCharactersAndNulInFieldsSurvive)
{
    TFileRecord r = FoundLink();
    // The length is passed explicitly so that the embedded NUL and the bytes after it stay in the
    // string.
    r.ResultText = std::string("line\r\nbreak\0end", 15);
    TFileRecord back;
    ASSERT_TRUE(back.FromText(r.ToText()));
    EXPECT_EQ(back.ResultText, r.ResultText);
}

TEST(FileRecord, MalformedTextsAreRefusedKeepingWhatWasReadBefore)
{
    TFileRecord r = FoundLink();
    std::vector<std::string> items;
    ReadCommaList(r.ToText(), items);
    // Cutting the list short makes FromText fail at the first missing item; fields read before
    // that point are already overwritten, and later ones keep their old values.
    items.resize(15);
    TFileRecord partial;
    partial.PicHeight = 77;
    partial.PicWidth = 77;
    EXPECT_FALSE(partial.FromText(WriteCommaList(items)));
    EXPECT_EQ(partial.URL, r.Link);       // read before the missing item
    EXPECT_EQ(partial.PicWidth, 0);       // item 15 was there
    EXPECT_EQ(partial.PicHeight, 77);     // item 16 was not

    ReadCommaList(r.ToText(), items);
    // Item 5 holds Attempts, so Status at item 4 is already read when the number fails, and Origin
    // at item 6 is never reached.
    items[5] = "two";
    TFileRecord badNumber;
    badNumber.Status = "before";
    badNumber.Origin = "before";
    EXPECT_FALSE(badNumber.FromText(WriteCommaList(items)));
    EXPECT_EQ(badNumber.Status, "flsInitial");
    EXPECT_EQ(badNumber.Origin, "before");
    EXPECT_FALSE(TFileRecord().FromText(""));
}

TEST(FileRecord, GalleryWordsAreLookedForInTheURLWithCase)
{
    struct TCase {
        const char* url;
        bool gallery;
    } cases[] = {{"http://h/photos/x.jpg", true}, {"http://h/img.jpeg", true}, {"http://h/image/1", true},
                 {"http://h/pics/", true},        {"http://h/Gallery/", false}, {"http://h/galleries", true},
                 {"http://h/PIC/", false},        {"http://h/about.html", false}};
    for (const TCase& c : cases) {
        TFileRecord r;
        // LooksLikeGallery inspects URL, not Link. The cases show that capitalized words such as
        // Gallery and PIC do not count.
        r.URL = c.url;
        EXPECT_EQ(r.LooksLikeGallery(), c.gallery) << c.url;
    }
}

TEST(FileRecord, InfoLines)
{
    TFileRecord r = FoundLink();
    r.URL = "http://www.h.com/final.html";
    r.ResultText = "OK";
    // GetInfo gives a heading line followed by Link, URL, Referer and Result, each labelled.
    EXPECT_EQ(r.GetInfo(), QStringList({"LINK INFO", "Link: http://www.h.com/gallery/a.html", "URL: http://www.h.com/final.html",
                                        "Referer: http://www.h.com/", "Result: OK"}));
}

} // namespace
