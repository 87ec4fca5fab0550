#pragma once

#include <gtest/gtest.h>

#include "run/DownloadSession.h"
#include "support/ShortRetries.h"

// The short retry schedule for every run of the including test program on
// g_downloadSession.
class SessionShortRetries : public ::testing::Environment {
public:
    void SetUp() override { g_downloadSession.SetRetries(ShortRetrySchedule()); }
};

inline ::testing::Environment* const g_sessionShortRetries =
    ::testing::AddGlobalTestEnvironment(new SessionShortRetries);

// The session's schedule as given while it lives, the one before afterwards.
class ScopedRetrySchedule {
public:
    explicit ScopedRetrySchedule(const RetrySchedule& schedule) : m_before(g_downloadSession.Retries())
    {
        g_downloadSession.SetRetries(schedule);
    }
    ~ScopedRetrySchedule() { g_downloadSession.SetRetries(m_before); }
    ScopedRetrySchedule(const ScopedRetrySchedule&) = delete;
    ScopedRetrySchedule& operator=(const ScopedRetrySchedule&) = delete;

private:
    RetrySchedule m_before;
};
