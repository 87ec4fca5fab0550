#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "run/RunContext.h"

class PresentFileDigests;
struct PlannedFiles;

// Shows how far the digests of the present files are, a few times a second,
// on the status line and the bar, while a check waits for them and for the
// server; the reporting thread is its own. When it finishes, the bar goes
// back to where the download stands.
class CheckingProgress {
public:
    CheckingProgress(const RunContext& run, const PresentFileDigests& digests);
    ~CheckingProgress();
    CheckingProgress(const CheckingProgress&) = delete;
    CheckingProgress& operator=(const CheckingProgress&) = delete;

    // Stops showing; the bar then shows the plan's bytes (hidden again when
    // no download showed it before).
    void Finish(const PlannedFiles& plan);

private:
    void Report();
    void StopReporting();

    const RunContext& m_run;
    const PresentFileDigests& m_digests;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    bool m_shownBar = false;
    std::thread m_thread;
};
