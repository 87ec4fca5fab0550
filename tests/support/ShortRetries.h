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
