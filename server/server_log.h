#pragma once

#include <QString>

// One line on stderr (the journal, under systemd), whole even when threads log at once.
void ServerLog(const QString& line);
