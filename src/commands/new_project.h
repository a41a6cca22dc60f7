#pragma once

#include <QString>

#include <memory>
#include <optional>

class TProject;
enum class TLoadState;

// What the new-project wizard asks, as options of the command line.
struct TNewRequest {
    QString url;
    std::optional<QString> title;
    std::optional<QString> category;
    std::optional<QString> path;
    bool catalog = false;
    std::optional<int> minWidth;
    std::optional<int> minHeight;
    std::optional<int> minSizeKb;
    std::optional<int> maxSizeKb;
    std::optional<int> maxDocKb;
};

// Makes a project as the wizard would (Domain the host in lower case, the sizes
// times 1024, SearchPath only when given), queues its starting address and saves
// it. Null with a message when it cannot be saved.
std::unique_ptr<TProject> MakeNewProject(const TNewRequest& request, QString* error);

// The starting address as the wizard takes it ("www." gets "http://" in front);
// an error message when it cannot be kept: a control character in it, more than
// 255 bytes, not an http:// or https:// address, a port outside 1 to 65535, no host.
QString CheckStartingAddress(QString& url);

// "cannot read project 'NAME': its project file is damaged", or the system's
// reason when the file is there but could not be read.
QString CannotReadMessage(const QString& name, TLoadState state, const QString& reason);

// A text as an error message shows it: control characters written \xNN, and cut
// to its first 60 characters.
QString Shown(const QString& text);

// A project's text as the terminal gets it, whole: a control character (a line or
// paragraph separator, a direction override included) is written \xNN or \uNNNN,
// so that no text of a project moves the cursor, clears the screen or breaks a line.
QString Printable(const QString& text);
