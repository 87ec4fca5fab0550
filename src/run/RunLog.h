#pragma once

#include <string>

// The run log: one line per request (time, method, URL without credentials
// or secret query values, range, status, bytes, milliseconds, new or reused
// connection, cause), the check's and the download's decisions and the
// result. Written through a queue on a thread of its own, so that the
// transfers never wait for the disk. Each run begins a new file; the last
// few runs are kept, each at most a few MiB.

// The log's default place: UserFolderPath(UserFolder::State)/zorvath/run.log
// ("" when the environment names no state folder).
std::string DefaultRunLogPath();

// Opens the log at path (the folder is made), ending one open before. False
// when it cannot be opened: the run goes on without a log. Any thread.
bool OpenRunLog(const std::string& path);
// Opens the default log unless one is open already.
void EnsureRunLog();
// One line of the run's own (a decision, the result). Any thread.
void RunLogLine(const std::string& text);
// Writes out what is queued and closes the log; before the process ends.
void CloseRunLog();
