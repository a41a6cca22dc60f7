#include "project/project.h"
#include "project/project_list.h"
#include "project/project_list_model.h"
#include "settings/app_settings.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QTest>

namespace {

int Decoded(const TProjectList& list)
{
    int decoded = 0;
    for (int i = 0; i < list.Count(); ++i)
        decoded += list.Thumbnails()->IsDecoded(i);
    return decoded;
}

TEST(ProjectListView, ALargeIconViewDecodesOnlyTheThumbnailsItShows)
{
    TTempHome home;
    for (int i = 0; i < 80; ++i) {
        TProject project;
        SetString(project.Options(), Option::Title, "Gallery " + std::to_string(i));
        SetString(project.Options(), Option::Category, "Nature");
        ASSERT_TRUE(project.Save());
    }
    TProjectList list;
    list.LoadProjects();
    ASSERT_EQ(list.Count(), 80);
    TProjectListModel model;
    list.FillListView(model, "Nature");
    EXPECT_EQ(Decoded(list), 0);

    // every thumbnail has the same size: with uniform item sizes the view lays its
    // rows out without asking for every picture
    QListView view;
    view.setViewMode(QListView::IconMode);
    view.setIconSize(QSize(160, 120));
    view.setUniformItemSizes(true);
    view.setModel(&model);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.viewport()->grab();
    EXPECT_GT(Decoded(list), 0);
    EXPECT_LT(Decoded(list), 40);  // a screenful, not all of them
    const int shown = Decoded(list);
    view.scrollToBottom();
    view.viewport()->grab();
    EXPECT_GT(Decoded(list), shown);
    EXPECT_TRUE(list.Thumbnails()->IsDecoded(list.Count() - 1));
}

} // namespace
