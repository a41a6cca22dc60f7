#include "description/project_options.h"
#include "settings/app_settings.h"
#include "settings/settings_keys.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include <set>

namespace {

struct TReadCase {
    const char* stored;  // the line in the list, nullptr for none
    const char* text;    // what the key reads as, as text
};

// A declared key reads as its default when it is not set, and as its stored
// value otherwise, whatever that default is.
TEST(Keys, IntegerKeyReadsItsDefaultWhenNotSet)
{
    const TReadCase cases[] = {
        {nullptr, "500"}, {"AutoSaveRecords=", "500"}, {"AutoSaveRecords=lots", "500"}, {"AutoSaveRecords=0", "0"},
        {"AutoSaveRecords=-1", "-1"}, {"autosaverecords=7", "7"}, {"AutoSaveRecords=%37%", "37"},
    };
    for (const TReadCase& c : cases) {
        TOptionsList list;
        if (c.stored)
            list.Add(c.stored);
        EXPECT_EQ(std::to_string(GetInteger(list, Setting::AutoSaveRecords)), c.text) << (c.stored ? c.stored : "none");
        // an option without a declared default reads as the raw getter does
        EXPECT_EQ(GetInteger(list, Option::LastVote), -1);
    }
}

TEST(Keys, StringAndBooleanKeysReadAndWriteAsTheRawGettersDo)
{
    TOptionsList list;
    EXPECT_EQ(GetString(list, Setting::RepositoryURL), "");  // a setting start-up writes reads as the raw getter
    EXPECT_FALSE(GetBoolean(list, Setting::OpenNewPic));
    EXPECT_EQ(GetInteger(list, Setting::MaxAttempts), -1);
    EXPECT_FALSE(GetBoolean(list, Setting::AutoContribute));
    EXPECT_EQ(GetString(list, Option::Title), "");
    list.Add("OpenNewPic=");
    EXPECT_FALSE(GetBoolean(list, Setting::OpenNewPic));
    SetBoolean(list, Setting::OpenNewPic, false);
    SetString(list, Setting::RepositoryURL, "http://team.example/");
    EXPECT_FALSE(GetBoolean(list, Setting::OpenNewPic));
    EXPECT_EQ(GetString(list, Setting::RepositoryURL), "http://team.example/");
    // the stored form is the raw getters' one
    EXPECT_EQ(list.Text(), "OpenNewPic=FALSE\r\nRepositoryURL=http://team.example/\r\n");
    list.Put(0, "OpenNewPic=yes");
    EXPECT_FALSE(GetBoolean(list, Setting::OpenNewPic));
    Unset(list, Setting::RepositoryURL);
    EXPECT_EQ(list.Count(), 1);
}

// Two declarations of one name (names compare without regard to letter case)
// would read and write each other's line.
TEST(Keys, EveryNameIsDeclaredOnce)
{
    std::set<std::string> names;
    auto add = [&names](const auto& key) {
        std::string lower(key.name);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << key.name;
    };
    ForEachKey(Option::All, add);
    EXPECT_EQ(Option::Names.size(), names.size());
    ForEachKey(std::tie(Setting::MaxAttempts, Setting::SlideShowInterval, Setting::SlideShowDirection,
                        Setting::RepositoryURL, Setting::SelectedCategory, Setting::MaxTimeOut, Setting::SelectNewPic,
                        Setting::OpenNewPic, Setting::AutoContribute, Setting::EagerSlots, Setting::AutoSaveInterval,
                        Setting::AutoSaveRecords),
               add);
    // what a new project is given is an option the program knows
    ForEachKey(Option::WrittenAtCreation, [](const auto& key) {
        EXPECT_TRUE(key.initial.has_value()) << key.name;
        EXPECT_NE(std::find(Option::Names.begin(), Option::Names.end(), key.name), Option::Names.end()) << key.name;
    });
}

// The installed catnames.dat is the list built into the program; the keyword
// file and the categories the code names agree with it.
TEST(Keys, CategoriesComeFromCatnames)
{
    TTempHome home;
    TOptionsList installed;
    ASSERT_TRUE(installed.LoadFromFile(TTempHome::InstallFolder() + "data/catnames.dat"));
    TOptionsList keywords;
    ASSERT_TRUE(keywords.LoadFromFile(TTempHome::InstallFolder() + "data/categories.dat"));
    const std::vector<std::string>& categories = Categories();
    ASSERT_EQ(static_cast<int>(categories.size()), installed.Count());
    ASSERT_EQ(keywords.Count(), installed.Count());
    for (int i = 0; i < installed.Count(); ++i) {
        EXPECT_EQ(categories[static_cast<std::size_t>(i)], installed.Get(i));
        EXPECT_EQ(keywords.GetName(i), installed.Get(i));
    }
    auto known = [&categories](std::string_view name) {
        return std::find(categories.begin(), categories.end(), name) != categories.end();
    };
    EXPECT_TRUE(known(Setting::AdultCategory));
    EXPECT_TRUE(known(*Option::Category.initial));
    EXPECT_TRUE(known(*Setting::SelectedCategory.initial));
}

// A name in the program is a declared key: the escape hatch for made-up names
// is for the tests of the lists alone.
TEST(Keys, NoUncheckedNameInTheProgram)
{
    int files = 0;
    for (const char* folder : {"/src", "/server"}) {
        QDirIterator it(QStringLiteral(FOTOLOOM_SOURCE_DIR) + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QLatin1String("/base/line_store.h")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_FALSE(file.readAll().contains("TOptionName::Unchecked")) << path.toStdString();
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
