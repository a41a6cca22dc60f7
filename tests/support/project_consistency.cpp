/*
 * Loads a saved project and checks its document and picture lists against each other and against
 * its options. Each failed rule is reported through a gtest expectation, so one run can list
 * several. Each list's records are parsed, and their IDs and links are gathered into sets to find
 * duplicates. At the end, the count of ended documents is compared with the stored LinksFinished
 * option.
 */
#include "support/project_consistency.h"

#include "project/file_record.h"
#include "project/project.h"
#include "base/options_list.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

void ExpectConsistentProjectOnDisk(const std::string& diskName, const std::string& expectedLists)
{
    // Tags every failure below with the disk name, so a test that checks several projects shows
    // which one failed.
    SCOPED_TRACE(diskName);
    TProject p;
    // On a failed load the ASSERT returns from the function, because nothing below could be
    // checked.
    ASSERT_TRUE(p.Load(diskName)) << p.LoadFailure().toStdString();
    if (!expectedLists.empty()) {
        EXPECT_EQ(p.Lists().SectionedText(), expectedLists) << "the file holds what the project held when it went";
    }
    int documentsEnded = 0;
    // Documents are checked first, then pictures; a list the project lacks is skipped, not failed.
    for (const bool pictures : {false, true}) {
        const TOptionsList* list = pictures ? p.Pictures() : p.Documents();
        if (!list)
            continue;
        // The sets belong to one list each, so the same link in documents and in pictures is not a
        // duplicate.
        std::set<std::string> ids;
        std::set<std::string> links;
        for (int i = 0; i < list->Count(); ++i) {
            TFileRecord r;
            ASSERT_TRUE(r.FromText(list->Get(i))) << list->Get(i);
            EXPECT_EQ(LineName(list->Get(i)), r.FileID);
            EXPECT_EQ(r.IsPicture, pictures);
            EXPECT_TRUE(ids.insert(r.FileID).second) << "a record twice: " << r.FileID;
            EXPECT_TRUE(links.insert(r.Link).second) << "an address queued twice: " << r.Link;
            if (!pictures) {
                EXPECT_GE(p.Links()->IndexOf(r.Link), 0) << r.Link;
                // Only succeeded and failed documents count as ended. For example, 3 succeeded, 1
                // failed and 2 queued must match a LinksFinished of 4.
                if (r.Status == flsSucceed || r.Status == flsFailed)
                    ++documentsEnded;
            } else if (r.Status == flsSucceed) {
                // The file name is appended to the folder as it stands, with no separator added.
                EXPECT_TRUE(QFileInfo::exists(p.Folder() + QString::fromStdString(r.FileName))) << r.FileName;
            }
        }
    }
    EXPECT_EQ(GetInteger(p.Options(), Option::LinksFinished), documentsEnded) << "a document written back twice";
}
