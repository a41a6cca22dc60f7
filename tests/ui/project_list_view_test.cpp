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

// thumbnails asked for so far
int Requested(const TProjectList& list)
{
    int decoded = 0;
    for (int i = 0; i < list.Count(); ++i)
        decoded += list.Thumbnails()->IsRequested(i);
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
    EXPECT_EQ(Requested(list), 0);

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
    EXPECT_GT(Requested(list), 0);
    EXPECT_LT(Requested(list), 40);  // a screenful, not all of them
    const int shown = Requested(list);
    view.scrollToBottom();
    view.viewport()->grab();
    EXPECT_GT(Requested(list), shown);
    EXPECT_TRUE(list.Thumbnails()->IsRequested(list.Count() - 1));
    // the pictures come in off the GUI thread and the view shows them
    list.Thumbnails()->WaitForDecoding();
    EXPECT_TRUE(list.Thumbnails()->IsDecoded(list.Count() - 1));
    const QModelIndex last = model.index(list.Count() - 1);
    EXPECT_EQ(last.data(Qt::DecorationRole).value<QImage>(), list.Thumbnails()->At(list.Count() - 1));
    EXPECT_FALSE(last.data(Qt::DecorationRole).value<QImage>().hasAlphaChannel());
}

} // namespace
