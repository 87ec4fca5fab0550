#pragma once

#include <chrono>
#include <optional>
#include <random>
#include <string>

#include "transfer/TransferFailure.h"

// How long to wait before a request that failed in passing goes again:
// exponential back-off with full jitter, so that players who failed together
// do not come back together. The n-th retry (from 0) waits a random time
// between 0 and min(longest, first * 2^n); a Retry-After from the server
// (capped at retryAfterCap) is waited out first, and a random part of up to
// one more of it (at most longest) spreads the clients it was said to.
struct RetrySchedule {
    double firstSeconds = 1.0;
    double longestSeconds = 60.0;
    double retryAfterCapSeconds = 600.0;
    // A list fetch gives up once its next wait would end after this long from
    // its first request.
    double listTotalSeconds = 120.0;
    // Retries of one file request in a row on one server.
    int fileRetries = 6;

    bool operator==(const RetrySchedule&) const = default;
};

// The wait before retry number retry (0 for the first) after failure.
// random: any uniform bit generator; one per thread.
double RetryWaitSeconds(const RetrySchedule& schedule, int retry, const TransferFailure& failure,
                        std::mt19937_64& random);

// A Retry-After value: delay-seconds, or an HTTP date (IMF-fixdate, RFC 850
// or asctime) taken against now. None when it is neither; a date in the past
// is 0.
std::optional<double> ParseRetryAfter(const std::string& value, std::chrono::system_clock::time_point now);

// A generator seeded from the clock and the thread, so that processes
// started together draw differently.
std::mt19937_64 SeededRandom();
