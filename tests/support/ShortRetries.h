#pragma once

#include <gtest/gtest.h>

#include "transfer/RetrySchedule.h"

// Waits of a few hundredths of a second between retries, and list fetches
// that give up after three seconds, for every test of the including program:
// a Retry-After of two seconds is still waited out.
inline RetrySchedule ShortRetrySchedule()
{
    RetrySchedule schedule;
    schedule.firstSeconds = 0.01;
    schedule.longestSeconds = 0.05;
    schedule.listTotalSeconds = 3;
    return schedule;
}

class ShortRetries : public ::testing::Environment {
public:
    void SetUp() override { SetRetrySchedule(ShortRetrySchedule()); }
};

inline ::testing::Environment* const g_shortRetries = ::testing::AddGlobalTestEnvironment(new ShortRetries);

// The schedule as given while it lives, the one before afterwards.
class ScopedRetrySchedule {
public:
    explicit ScopedRetrySchedule(const RetrySchedule& schedule) : m_before(CurrentRetrySchedule())
    {
        SetRetrySchedule(schedule);
    }
    ~ScopedRetrySchedule() { SetRetrySchedule(m_before); }
    ScopedRetrySchedule(const ScopedRetrySchedule&) = delete;
    ScopedRetrySchedule& operator=(const ScopedRetrySchedule&) = delete;

private:
    RetrySchedule m_before;
};

// No request sent again by the engine: a failure reaches the player at once.
inline RetrySchedule NoRequestRetries()
{
    RetrySchedule schedule = ShortRetrySchedule();
    schedule.fileRetries = 0;
    return schedule;
}
