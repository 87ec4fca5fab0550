#pragma once

#include "transfer/RetrySchedule.h"
#include "transfer/TransferEngine.h"
#include "transfer/ListFetch.h"

// Waits of a few hundredths of a second between retries, and list fetches
// that give up after three seconds: a Retry-After of two seconds is still
// waited out.
inline RetrySchedule ShortRetrySchedule()
{
    RetrySchedule schedule;
    schedule.firstSeconds = 0.01;
    schedule.longestSeconds = 0.05;
    schedule.listTotalSeconds = 3;
    return schedule;
}

// No request sent again by the engine: a failure reaches the player at once.
inline RetrySchedule NoRequestRetries()
{
    RetrySchedule schedule = ShortRetrySchedule();
    schedule.fileRetries = 0;
    return schedule;
}

// An engine's options (the defaults unless given) with the short schedule.
inline TransferEngineOptions ShortRetryOptions(TransferEngineOptions options = {})
{
    options.retrySchedule = ShortRetrySchedule();
    return options;
}

// List-fetch hooks with the short schedule.
inline ListFetchHooks ShortRetryHooks()
{
    ListFetchHooks hooks;
    hooks.schedule = ShortRetrySchedule();
    return hooks;
}
