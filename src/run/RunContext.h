#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/LocalConfig.h"
#include "run/SessionWindow.h"
#include "transfer/TransferEngine.h"

struct DownloadSession;
struct RunEnvironment;

// How a run goes, fixed when it starts: from the window's config.ini, with
// the console client's options applied to it, and the session's verify flag
// and retry schedule.
struct RunOptions {
    int connections = DefaultConnections;
    // Bytes per second of all transfers together; 0: no limit.
    std::uint64_t maxBytesPerSecond = 0;
    // The check hashes every present file, whatever digests are remembered.
    bool verifyDigests = false;
    // Base URLs to fetch game files from after the list's own.
    std::vector<std::string> mirrors;
    // How requests that failed in passing are sent again.
    RetrySchedule retrySchedule;
};

RunOptions RunOptionsOf(const LocalConfig& config, bool verifyDigests, const RetrySchedule& retrySchedule = {});
// The engine a run with these options drives.
TransferEngineOptions EngineOptionsOf(const RunOptions& options);

// What a check run, a download run and a command are handed: the session
// they work on, the services they reach, their options and the window. The
// window is looked up in the session at every call (SessionWindow), so that
// the close command, which swaps in a silent window, halts what a run still
// going does to the real one.
struct RunContext {
    DownloadSession& session;
    const RunEnvironment& services;
    RunOptions options;
    SessionWindow window;
};

// The context of a run started now: the session's services, the options of
// its window's configuration (defaults without a window).
RunContext ContextOf(DownloadSession& session);
