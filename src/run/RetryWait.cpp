#include "run/RetryWait.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "run/DownloadSession.h"
#include "run/Messages.h"
#include "run/RunObserver.h"

std::string RetryWaitText(double secondsLeft)
{
    char text[96];
    std::snprintf(text, sizeof text, kServerBusy, static_cast<int>(std::ceil(std::max(secondsLeft, 0.0))));
    return text;
}

bool IsRetryWaitText(const std::string& text)
{
    const std::string format = kServerBusy;
    const std::string head = format.substr(0, format.find('%'));
    return text.rfind(head, 0) == 0;
}

std::string FailureLine(const TransferFailure& failure)
{
    std::string line = failure.url + ": " + FailureCauseText(failure);
    if (failure.kind != FailureKind::HttpStatus && !failure.detail.empty())
        line += " (" + failure.detail + ")";
    return line;
}

void WaitBeforeRetry(const RunContext& run, const TransferFailure& failure, double seconds,
                     const std::string& afterText)
{
    using Clock = std::chrono::steady_clock;
    ReportRetryWait(run.session, failure, seconds);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string shown;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        const double left = std::chrono::duration<double>(end - now).count();
        // A sleep may end a little early (coarse timers): the same number is
        // not sent again.
        if (std::string text = RetryWaitText(left); text != shown) {
            shown = text;
            run.window.SetText(IDC_STATUS, text);
        }
        // Until the number shown goes down by one (the end for the last one),
        // so that every number stands its whole second.
        std::this_thread::sleep_until(
            end - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::ceil(left) - 1.0)));
    }
    run.window.SetText(IDC_STATUS, afterText);
}
