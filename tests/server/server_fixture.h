#pragma once

#include "description/description.h"
#include "base/options_list.h"

#include "support/postgres_cluster.h"
#include "support/repository_server_process.h"

#include <httplib.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

enum class TDatabaseKind { SQLite, PostgreSQL };

// The PostgreSQL cluster of this test program: started by the first test that
// needs it, stopped when the program ends.
TPostgresCluster* SharedCluster(QString* error);

// A small real JPEG.
inline QByteArray SmallJpeg(int width = 160, int height = 120, QColor color = QColor(60, 120, 180))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(75);
    writer.write(image);
    return bytes;
}

using TOptionPairs = std::vector<std::pair<std::string, std::string>>;

// A contribution body as the program sends it.
inline std::string Body(const std::string& uin, const TOptionPairs& options, const QByteArray& thumbnail = {})
{
    TOptionsList list;
    for (const auto& [name, value] : options)
        SetString(list, name, value);
    return ContributionBody(list, uin, thumbnail);
}

// A project as the program would contribute it: its UIN, a title, an address.
inline TOptionPairs ProjectOptions(const std::string& uin, const std::string& title, const std::string& category = "Other",
                                   const std::string& url = "http://pics.example/gallery/")
{
    return {{"UIN", uin}, {"Title", title}, {"URL", url}, {"Category", category}, {"PicsFinished", "9"}};
}

// An answer of the server; status -1 when none came.
struct TAnswer {
    int status = -1;
    std::string body;
    httplib::Headers headers;
    std::string Header(const std::string& name) const;
};
TAnswer ToAnswer(const httplib::Result& result);

// A repository server of the build on a fresh database of the test's kind.
class TServerOnDatabase {
public:
    explicit TServerOnDatabase(TDatabaseKind kind) : m_kind(kind) {}

    // Makes the database; false with a message.
    bool MakeDatabase(QString* error);
    bool Start(const QStringList& arguments, QString* error);
    QString Database() const { return m_database; }
    TDatabaseKind Kind() const { return m_kind; }
    TRepositoryServerProcess& Process() { return m_server; }

    // One SQL statement on the database, through its own command-line client.
    bool Execute(const QString& sql, QString* error);

    std::string Path(const std::string& page) const { return "/plm/catalog/" + page; }
    TAnswer Get(const std::string& pageAndQuery, const httplib::Headers& headers = {});
    TAnswer Contribute(const std::string& body, const httplib::Headers& headers = {});

private:
    TDatabaseKind m_kind;
    QTemporaryDir m_dir;
    QString m_database;
    QString m_postgresName;
    TRepositoryServerProcess m_server;
};

class RepositoryServerTest : public ::testing::TestWithParam<TDatabaseKind> {
protected:
    void SetUp() override;
    // Restarts the server on the same database with other arguments.
    void Restart(const QStringList& arguments);

    std::unique_ptr<TServerOnDatabase> repo;
};

// The UINs of the search page's results, in their order.
std::vector<std::string> ResultUins(const std::string& html);
