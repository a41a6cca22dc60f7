#include "project/file_record.h"
#include "project/project.h"
#include "project/row_model.h"

#include "support/busy_recorder.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>

namespace {

// Fails the running test on every warning the model tester prints.
class TModelCheck final {
public:
    explicit TModelCheck(QAbstractItemModel* model)
        : m_tester(model, QAbstractItemModelTester::FailureReportingMode::Warning)
    {
        // checks alive together share one handler, and the last one out puts the
        // previous handler back; a handler chained to itself would never return
        if (s_alive++ == 0)
            s_previous = qInstallMessageHandler(&TModelCheck::Handler);
    }
    ~TModelCheck()
    {
        if (--s_alive == 0)
            qInstallMessageHandler(s_previous);
    }

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            ADD_FAILURE() << "model tester: " << text.toStdString();
        if (s_previous)
            s_previous(type, context, text);
    }

    QAbstractItemModelTester m_tester;
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_alive = 0;
};

TFileRecord Picture(const std::string& path)
{
    TFileRecord r;
    r.Link = "http://www.h.com" + path;
    r.Referer = "http://www.h.com/";
    r.Origin = "None";
    r.IsPicture = true;
    return r;
}

TFileRecord Stored(TProject&, std::string_view line)
{
    TFileRecord r;
    r.FromText(line);
    return r;
}

TEST(RowModel, CellsAreReadFromTheProjectLine)
{
    TBusyRecorder busy;
    TProject project;
    struct TCase {
        int bytes;
        const char* kb;
    } sizes[] = {{52224, "51"}, {52736, "52"}, {51712, "50"}, {0, "0"}, {1535, "1"}};
    for (const TCase& c : sizes) {
        TFileRecord r = Picture("/pics/a.jpg");
        r.PicWidth = 1536;
        r.PicHeight = 1024;
        r.ContentSize = c.bytes;
        r.Status = "flsSucceed";
        project.StoreRecord(r);
    }
    TFileRecord d;
    d.Link = "http://host";
    d.Referer = "http://www.h.com/";
    d.Status = "flsWhatever";
    d.Attempts = 3;
    d.ResultText = "Stopped";
    project.StoreRecord(d);

    TListRowModel pictures(TListRowModel::TKind::Pictures);
    TListRowModel documents(TListRowModel::TKind::Documents);
    project.LoadPicturesView(&pictures);
    project.LoadDocumentsView(&documents);
    ASSERT_EQ(pictures.rowCount(), 5);
    for (int row = 0; row < 5; ++row) {
        const TFileRecord r = Stored(project, project.Pictures()->Get(row));
        EXPECT_EQ(pictures.ImageIndex(row), 1);
        EXPECT_EQ(pictures.Caption(row), "/pics/a.jpg");
        EXPECT_EQ(pictures.SubItems(row), QStringList({"0", "", "1536 x 1024", sizes[row].kb, "http://www.h.com/",
                                                       QString::fromStdString(r.FileID)}));
        EXPECT_EQ(pictures.data(pictures.index(row, 4)).toString(), sizes[row].kb);
        EXPECT_EQ(pictures.data(pictures.index(row, 0), TListRowModel::FileIDRole).toString(), QString::fromStdString(r.FileID));
        EXPECT_EQ(pictures.RowOf(r.ListItem), row);
    }
    EXPECT_EQ(documents.ImageIndex(0), -1);  // no state of the five
    EXPECT_EQ(documents.Caption(0), "http://host");  // no path: the whole address
    EXPECT_EQ(documents.data(documents.index(0, 2)).toString(), "Stopped");
    EXPECT_EQ(documents.data(documents.index(0, 3)).toString(), "http://www.h.com/");
    EXPECT_EQ(documents.SubItems(0).size(), 4);

    // the state images follow the line, told by StoreRecord
    QSignalSpy changed(&documents, &QAbstractItemModel::dataChanged);
    TFileRecord shown = Stored(project, project.Documents()->Get(0));
    const char* const states[] = {"flsInitial", "flsSucceed", "flsFailed", "flsProcessing", "flsDeferred"};
    for (int i = 0; i < 5; ++i) {
        shown.Status = states[i];
        project.StoreRecord(shown);
        EXPECT_EQ(documents.ImageIndex(0), i);
        EXPECT_EQ(documents.data(documents.index(0, 0), TListRowModel::ImageIndexRole).toInt(), i);
    }
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);

    // icons given by the window are shown beside the caption
    documents.SetStateIcons({QIcon(), QIcon(), QIcon(), QIcon(), QIcon(QStringLiteral(FOTOLOOM_SOURCE_DIR "/images/nopic.png"))});
    EXPECT_FALSE(documents.data(documents.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(documents.data(documents.index(0, 1), Qt::DecorationRole).isValid());
    EXPECT_EQ(pictures.headerData(0, Qt::Horizontal).toString(), "Path");
    EXPECT_EQ(pictures.headerData(0, Qt::Horizontal, TListRowModel::ColumnWidthRole).toInt(), 250);
    EXPECT_EQ(documents.headerData(3, Qt::Horizontal, TListRowModel::ColumnWidthRole).toInt(), -1);
}

TEST(RowModel, CaptionsStartAtThePathAfterTheHostForHttpAndHttps)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/p", "/p"},
        {"https://h/p", "/p"},
        {"HTTPS://h/a/b.jpg?x=1", "/a/b.jpg?x=1"},
        {"https://h:8443/g/", "/g/"},
        {"https://h", "https://h"},  // no path: the whole address
        {"http://h", "http://h"},
        {"http:/x/y", "/y"},         // not an address: from the eighth character on, as ever
        {"ftp://host/p", "/p"},
    };
    TProject project;
    for (const auto& [link, caption] : cases) {
        TFileRecord r;
        r.Link = link;
        r.Status = "flsInitial";
        project.StoreRecord(r);
    }
    TListRowModel documents(TListRowModel::TKind::Documents);
    project.LoadDocumentsView(&documents);
    ASSERT_EQ(documents.rowCount(), static_cast<int>(std::size(cases)));
    for (int row = 0; row < documents.rowCount(); ++row)
        EXPECT_EQ(documents.Caption(row), cases[row].second) << cases[row].first;
}

// What a view shows of a row: no size before it is known (the row's sub-items
// and the line keep "0 x 0"), and the host before the path once the list spans
// more than one host, for the rows shown before as well.
TEST(RowModel, ShowsNoSizeUntilKnownAndTheHostWhenThereAreSeveral)
{
    TBusyRecorder busy;
    TProject project;
    TFileRecord waiting = Picture("/pics/a.jpg");
    project.StoreRecord(waiting);
    TFileRecord known = Picture("/pics/b.jpg");
    known.PicWidth = 2000;
    known.PicHeight = 1500;
    project.StoreRecord(known);
    TListRowModel pictures(TListRowModel::TKind::Pictures);
    project.LoadPicturesView(&pictures);
    ASSERT_EQ(pictures.rowCount(), 2);
    EXPECT_EQ(pictures.data(pictures.index(0, 3)).toString(), "");
    EXPECT_EQ(pictures.SubItems(0).at(2), "0 x 0");
    EXPECT_NE(project.Pictures()->Get(0).find(",0,0,"), std::string::npos);
    EXPECT_EQ(pictures.data(pictures.index(1, 3)).toString(), "2000 x 1500");
    EXPECT_EQ(pictures.data(pictures.index(0, 0)).toString(), "/pics/a.jpg");

    // the same path on another host
    QSignalSpy changed(&pictures, &QAbstractItemModel::dataChanged);
    TFileRecord other = Picture("/pics/a.jpg");
    other.Link = "http://cdn.other.org:8080/pics/a.jpg";
    project.AddRecord(other);
    ASSERT_EQ(pictures.rowCount(), 3);
    EXPECT_EQ(pictures.data(pictures.index(2, 0)).toString(), "cdn.other.org:8080/pics/a.jpg");
    EXPECT_EQ(pictures.data(pictures.index(0, 0)).toString(), "www.h.com/pics/a.jpg");
    EXPECT_EQ(pictures.Caption(0), "/pics/a.jpg");
    QCoreApplication::processEvents();
    bool wholeColumn = false;
    for (const QList<QVariant>& signal : changed)
        wholeColumn = wholeColumn || (signal.at(0).toModelIndex().row() == 0 && signal.at(1).toModelIndex().row() == 2);
    EXPECT_TRUE(wholeColumn);

    // read anew, the rows start again from one host
    TProject single;
    TFileRecord lone = Picture("/x.jpg");
    single.StoreRecord(lone);
    single.LoadPicturesView(&pictures);
    EXPECT_EQ(pictures.data(pictures.index(0, 0)).toString(), "/x.jpg");
}

TEST(RowModel, ARowWhoseLineIsMissingOrBrokenShowsItsFileIDOnly)
{
    TBusyRecorder busy;
    TProject project;
    project.Documents()->Add("FILE-BROKEN=not,a,record");
    TListRowModel view(TListRowModel::TKind::Documents);
    project.LoadDocumentsView(&view);
    ASSERT_EQ(view.rowCount(), 1);
    EXPECT_EQ(view.Caption(0), "FILE-BROKEN");
    EXPECT_EQ(view.ImageIndex(0), -1);
    EXPECT_TRUE(view.SubItems(0).isEmpty());
    TFileRecord r;
    EXPECT_FALSE(view.RecordAt(0, r));
    EXPECT_FALSE(view.RecordAt(5, r));
    project.Documents()->Clear();
    EXPECT_EQ(view.Caption(0), "FILE-BROKEN");
    EXPECT_EQ(view.data(view.index(0, 1)).toString(), "");
}

// The views learn of rows and changes while a project is filled, crawled and
// replaced; the model tester checks every notification on both lists.
TEST(RowModel, BothListsPassTheModelTesterThroughAProjectsLife)
{
    TBusyRecorder busy;
    TListRowModel docs(TListRowModel::TKind::Documents);
    TListRowModel pics(TListRowModel::TKind::Pictures);
    TModelCheck docsCheck(&docs);
    TModelCheck picsCheck(&pics);
    auto project = std::make_unique<TProject>();
    SetString(project->Options(), Option::URL, "http://h/index.html");
    SetString(project->Options(), Option::Domain, "h");
    project->AddEntryPoint();
    for (int i = 0; i < 3; ++i)
        project->StoreRecord(*std::make_unique<TFileRecord>(Picture("/p" + std::to_string(i) + ".jpg")));
    project->LoadDocumentsView(&docs);
    project->LoadPicturesView(&pics);
    EXPECT_EQ(docs.rowCount(), 1);
    EXPECT_EQ(pics.rowCount(), 3);

    QSignalSpy inserted(&docs, &QAbstractItemModel::rowsInserted);
    project->AddLinks({"http://h/a.html", "http://h/gallery/", "http://h/b.html"}, "http://h/index.html");
    ASSERT_EQ(inserted.count(), 1);  // one batch
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 1);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 3);
    // the early-queued gallery is first in the list but its row is at the end
    const TFileRecord gallery = Stored(*project, project->Documents()->Get(0));
    EXPECT_EQ(gallery.Link, "http://h/gallery/");
    EXPECT_EQ(docs.RowOf(gallery.ListItem), 2);
    EXPECT_EQ(docs.Caption(2), "/gallery/");

    // a document found to be a picture gets a row of its own, tied when stored
    TFileRecord picture = Picture("/new.jpg");
    picture.ListItem = pics.AddRow();
    project->StoreRecord(picture);
    EXPECT_EQ(pics.RowFileID(3), picture.FileID);
    EXPECT_EQ(pics.RowOf(picture.ListItem), 3);
    EXPECT_EQ(pics.Caption(3), "/new.jpg");

    // held changes reach the views once
    QSignalSpy changed(&pics, &QAbstractItemModel::dataChanged);
    pics.BeginUpdate();
    for (int row = 0; row < 4; ++row) {
        TFileRecord r;
        ASSERT_TRUE(pics.RecordAt(row, r));
        r.Status = "flsFailed";
        project->StoreRecord(r);
    }
    pics.AddRow("FILE-X");
    EXPECT_EQ(pics.rowCount(), 4);
    pics.EndUpdate();
    EXPECT_EQ(pics.rowCount(), 5);
    EXPECT_EQ(changed.count(), 1);

    // another project replaces the rows; the old project's going empties nothing twice
    auto next = std::make_unique<TProject>();
    next->StoreRecord(*std::make_unique<TFileRecord>(Picture("/other.jpg")));
    next->LoadPicturesView(&pics);
    EXPECT_EQ(pics.rowCount(), 1);
    EXPECT_FALSE(project->Shown(TRecordList::Pictures));
    project.reset();
    EXPECT_EQ(pics.rowCount(), 1);
    EXPECT_EQ(docs.rowCount(), 0);  // its project is gone
    EXPECT_EQ(pics.Caption(0), "/other.jpg");
    next.reset();
    EXPECT_EQ(pics.rowCount(), 0);
}

TEST(RowModel, RowReferencesNameNoRowOnceTheRowsAreCleared)
{
    TProject project;
    TListRowModel view(TListRowModel::TKind::Documents);
    project.LoadDocumentsView(&view);
    TFileRecord r;
    r.Link = "http://h/a.html";
    EXPECT_EQ(view.RowOf(r.ListItem), -1);  // no row
    r.ListItem = view.AddRow();
    project.StoreRecord(r);  // ties the row to the record's line
    EXPECT_EQ(view.RowOf(r.ListItem), 0);
    EXPECT_EQ(view.RowFileID(0), r.FileID);
    view.ClearRows();
    view.AddRow();
    EXPECT_EQ(view.RowOf(r.ListItem), -1);
    r.ListItem = 12345;  // a reference from another run
    EXPECT_EQ(view.RowOf(r.ListItem), -1);
    // references are unique within the process: two models never share one
    TListRowModel other(TListRowModel::TKind::Documents);
    const qint64 ref = other.AddRow();
    EXPECT_EQ(view.RowOf(ref), -1);
    EXPECT_EQ(other.RowOf(ref), 0);
}

// A model finds a changed record's row by its FileID, in a map of its own, also
// when the record's ListItem names no row of it; two models may show one list.
TEST(RowModel, ChangedRecordsAreFoundByTheirFileIDInEachModel)
{
    TBusyRecorder busy;
    TProject project;
    std::vector<std::string> ids;
    for (int i = 0; i < 3000; ++i) {
        TFileRecord r = Picture("/p" + std::to_string(i) + ".jpg");
        r.FileID = "FILE-" + std::to_string(100000000000 + i);  // drawn ids of one second may meet
        ids.push_back(r.FileID);
        project.StoreRecord(r);
    }
    TListRowModel pics(TListRowModel::TKind::Pictures);
    TListRowModel second(TListRowModel::TKind::Pictures);
    TModelCheck picsCheck(&pics);
    TModelCheck secondCheck(&second);
    pics.SetSource(&project, true);
    second.SetSource(&project, true);
    project.LoadPicturesView();
    ASSERT_EQ(pics.rowCount(), 3000);
    ASSERT_EQ(second.rowCount(), 3000);
    for (int row = 0; row < 3000; row += 7) {
        EXPECT_EQ(pics.RowOfFileID(ids[static_cast<std::size_t>(row)]), row);
        EXPECT_EQ(second.RowOfFileID(ids[static_cast<std::size_t>(row)]), row);
    }
    EXPECT_EQ(pics.RowOfFileID("FILE-NONE"), -1);
    EXPECT_EQ(pics.RowOfFileID(""), -1);
    // the lines store the first model's references
    EXPECT_EQ(pics.RowOf(Stored(project, project.Pictures()->Get(1234)).ListItem), 1234);

    QSignalSpy changed(&pics, &QAbstractItemModel::dataChanged);
    QSignalSpy secondChanged(&second, &QAbstractItemModel::dataChanged);
    TFileRecord r = Stored(project, project.Pictures()->Get(1234));
    r.ListItem = 0;
    r.Status = "flsFailed";
    project.StoreRecord(r);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1234);
    ASSERT_EQ(secondChanged.count(), 1);
    EXPECT_EQ(secondChanged.at(0).at(0).toModelIndex().row(), 1234);
    EXPECT_EQ(second.ImageIndex(1234), 2);

    // a document found to be a picture: the project gives it its rows
    QSignalSpy inserted(&pics, &QAbstractItemModel::rowsInserted);
    TFileRecord found = Picture("/found.jpg");
    project.AddRecord(found);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(pics.RowOf(found.ListItem), 3000);
    EXPECT_EQ(second.RowOf(found.ListItem), -1);  // each model its own references
    EXPECT_EQ(second.RowOfFileID(found.FileID), 3000);
    EXPECT_EQ(pics.Caption(3000), "/found.jpg");

    // a row tied to another line is found by that line's FileID only
    pics.BindRow(5, found.FileID);
    EXPECT_EQ(pics.RowOfFileID(ids[5]), -1);
    EXPECT_EQ(pics.RowOfFileID(found.FileID), 3000);  // the last row of a FileID
    pics.ClearRows();
    EXPECT_EQ(pics.RowOfFileID(ids[0]), -1);

    // a model that is gone is told nothing more
    {
        TListRowModel gone(TListRowModel::TKind::Pictures);
        gone.SetSource(&project, true);
    }
    TFileRecord later = Picture("/later.jpg");
    project.AddRecord(later);
    EXPECT_EQ(second.RowOfFileID(later.FileID), 3001);
    EXPECT_EQ(pics.RowOf(later.ListItem), 0);
}

} // namespace
