#pragma once

#include <string>

#include "planning/PartialFile.h"
#include "run/FileOutcome.h"
#include "run/RunContext.h"
#include "transfer/DownloadState.h"

// The download run's steps that wait on the player: a failure is shown as a
// message, recorded in the session, and the run parks until the start
// command resumes it (the session's PauseHandshake). Called on the download
// thread only.

// Shows the continue face and "下载暂停", then parks until resumed.
void PauseAndPark(const RunContext& run);

// A pause asked while no transfer was running (between two rounds, or while a
// file was being digested) would be cleared unseen by the next transfer's
// start; it is honoured here instead.
void ParkIfRequested(const RunContext& run);

// A failure the player is told of: its message, "E" in the trace (unless
// mark is false), the outcome in the session, then the pause.
// cause: what failed, when known; recorded with the failure before the
// message shows, so that a client can name it beside the message.
void Fail(const RunContext& run, int index, const std::string& path, FileResult result, const std::string& text,
          bool mark = true, const TransferFailure& cause = {});

// A step on one of the file's names failed: a link, FIFO, device or folder
// there is named as such (something in the way, no transfer failure: no
// "E"); any other failure gets the step's own result and text, and a full
// disk or a refused permission is recorded as its cause (FileFailureOf).
void FailOn(const RunContext& run, int index, const PartialFile& file, PartialFile::Name name, FolderStatus status,
            FileResult result, const std::string& text, bool mark = true);

// Removes one of the file's names before a transfer. A file that cannot be
// removed is named in a message and the run pauses until the user resumes it,
// then tries again.
void DeleteWithRetry(const RunContext& run, int index, const PartialFile& file, PartialFile::Name name);

// A transfer's end as a file's result, and the message a failed one shows.
FileResult ResultOf(DownloadState state);
const char* TextFor(DownloadState state);
// The message that names a file that cannot be removed or renamed.
std::string FileInUseText(const std::string& path);
