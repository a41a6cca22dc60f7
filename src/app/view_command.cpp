#include "app/view_command.h"

#include "project/file_record.h"
#include "project/project.h"
#include "settings/app_settings.h"
#include "ui/viewer/viewer_info.h"
#include "ui/viewer/viewer_window.h"

#include <QApplication>

#include <cstdio>

namespace {

int Fail(const QString& message, int code)
{
    std::fprintf(stderr, "fotoloom: %s\n", message.toLocal8Bit().constData());
    return code;
}

} // namespace

int RunView(const std::string& folder, const QString& name)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return Fail(QStringLiteral("view needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"), 1);
    TProject project;
    if (!project.Load(folder))
        return Fail(QStringLiteral("no project '%1' in %2 that can be loaded").arg(name, ProjectsFolder()), 2);
    TFileRecord first;
    project.StepPicture(TFileRecord(), first, false);
    if (first.Link == NoMorePictures)
        return Fail(QStringLiteral("project '%1' has no downloaded picture to show").arg(name), 1);

    TfrmViewer viewer;
    viewer.SetProject(&project);
    // every picture the viewer shows gets its own information lines
    QObject::connect(&viewer, &TfrmViewer::PictureChanged, &viewer, [&](const TFileRecord& record) {
        const QStringList lines = BuildViewerInfo(record, project);
        viewer.DrawInfoPanel(&lines, 0);
    });
    // the program ends with the viewer, not with the last window (an error box
    // about the first picture closes before the viewer shows)
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&viewer, &TfrmViewer::Closed, app, &QCoreApplication::quit, Qt::QueuedConnection);
    viewer.ShowPicture(&first);
    app->exec();

    // the slide show's settings, changed only by its dialog's OK, are kept
    QString error;
    if (!AppShutdown(&error))
        return Fail(error, 1);
    return 0;
}
