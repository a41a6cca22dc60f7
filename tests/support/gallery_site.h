#pragma once

#include "project/project.h"
#include "base/options_list.h"

#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <string>

// A site of galleries: a catalogue linking each gallery, each gallery linking
// its pictures, every picture the same JPEG; every answer comes after latencyMs.
inline void MakeGallerySite(THttpTestServer& server, int galleries, int pictures, int latencyMs, const QByteArray& jpeg)
{
    QByteArray catalogue = "<html><body>\n";
    for (int g = 0; g < galleries; ++g) {
        const QByteArray gallery = "/g" + QByteArray::number(g) + "/index.html";
        catalogue += "<a href=\"" + gallery + "\">g</a>\n";
        QByteArray page = "<html><body>\n";
        for (int p = 0; p < pictures; ++p)
            page += "<a href=\"p" + QByteArray::number(p) + ".jpg\">p</a>\n";
        server.SetRoute(gallery, THttpTestResponse::Html(page + "</body></html>"));
        for (int p = 0; p < pictures; ++p)
            server.SetRoute("/g" + QByteArray::number(g) + "/p" + QByteArray::number(p) + ".jpg",
                            THttpTestResponse::Content("image/jpeg", jpeg));
    }
    server.SetRoute("/", THttpTestResponse::Html(catalogue + "</body></html>"));
    server.SetLatency(latencyMs);
}

// A saved project whose starting address is the server's catalogue; its disk name.
inline std::string MakeSavedProject(THttpTestServer& server, const std::string& title)
{
    TProject project;
    SetString(project.Options(), Option::Title, title);
    SetString(project.Options(), Option::URL, server.Url("/").toStdString());
    SetString(project.Options(), Option::Domain, "127.0.0.1");
    project.AddEntryPoint();
    EXPECT_TRUE(project.Save());
    return project.GetDiskName();
}
