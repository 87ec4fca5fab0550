/*
 * Checks the helpers that classify transfer failures and time retries, calling them directly on
 * hand-built TransferFailure values with no network. It covers which failure kinds and HTTP
 * statuses count as passing, how URLs lose credentials and secret query values before they are
 * shown, how Retry-After values are parsed against a fixed clock, and that retry waits are
 * randomly spread within doubling, capped bounds.
 */
#include "transfer/RetrySchedule.h"
#include "transfer/TransferFailure.h"

#include <chrono>

#include <gtest/gtest.h>

// The one decision on passing: the statuses and kinds a retry may cure.
TEST(transfer_failure, passing_is_decided_by_kind_and_status)
{
    // Builds an HttpStatus failure that has only a code, so each check depends on the status
    // alone.
    const auto status = [](long code) { return TransferFailure{FailureKind::HttpStatus, "", code, "", {}}; };
    for (long code : {408, 425, 429, 500, 502, 503, 504})
        EXPECT_TRUE(IsPassing(status(code))) << code;
    for (long code : {401, 403, 404, 410, 416})
        EXPECT_FALSE(IsPassing(status(code))) << code;
    for (FailureKind kind : {FailureKind::ConnectionReset, FailureKind::TimedOut, FailureKind::ConnectionRefused})
        EXPECT_TRUE(IsPassing(TransferFailure{kind, "", 0, "", {}})) << FailureKindName(kind);
    for (FailureKind kind : {FailureKind::TlsUnknownAuthority, FailureKind::TlsOtherHost, FailureKind::TlsExpired,
                             FailureKind::DigestMismatch, FailureKind::DiskFull, FailureKind::None})
        EXPECT_FALSE(IsPassing(TransferFailure{kind, "", 0, "", {}})) << FailureKindName(kind);
    // Only 503 counts as busy; 500 still passes but is not busy.
    EXPECT_TRUE(IsBusy(status(503)));
    EXPECT_FALSE(IsBusy(status(500)));
    // The text pairs the code with its standard reason phrase.
    EXPECT_EQ(FailureCauseText(status(404)), "HTTP 404 Not Found");
}

TEST(transfer_failure, urls_lose_credentials_and_secret_query_values)
{
    struct Case {
        const char* url;
        const char* shown;
    };
    // The userinfo and its '@' go but the port stays; only the token, key and signature values are
    // masked, while t=1 and the fragment stay; an '@' in the path is not userinfo.
    const Case cases[] = {
        {"http://user:pw@host:8080/a/b.txt?t=5", "http://host:8080/a/b.txt?t=5"},
        {"https://host/x?token=abc&t=1&X-Amz-Signature=f00#frag", "https://host/x?token=***&t=1&X-Amz-Signature=***#frag"},
        {"http://host/path@with-at?key=1", "http://host/path@with-at?key=***"},
        {"http://host/plain", "http://host/plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlWithoutSecrets(c.url), c.shown) << c.url;
}

TEST(retry_schedule, retry_after_reads_seconds_and_the_three_date_forms)
{
    using namespace std::chrono;
    // Sun, 06 Nov 1994 08:49:37 GMT.
    const system_clock::time_point now = sys_days{year{1994} / November / 6} + hours(8) + minutes(49) + seconds(30);
    // Surrounding spaces are trimmed before the number is read.
    EXPECT_EQ(ParseRetryAfter("2", now), 2.0);
    EXPECT_EQ(ParseRetryAfter(" 120 ", now), 120.0);
    // Now is 08:49:30, so 08:49:37 in any of the three date forms gives 7 seconds.
    EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:49:37 GMT", now), 7.0);
    EXPECT_EQ(ParseRetryAfter("Sunday, 06-Nov-94 08:49:37 GMT", now), 7.0);
    EXPECT_EQ(ParseRetryAfter("Sun Nov  6 08:49:37 1994", now), 7.0);
    // A date already past gives 0, not a negative wait.
    EXPECT_EQ(ParseRetryAfter("Sun, 06 Nov 1994 08:00:00 GMT", now), 0.0); // past
    // Text that is not a number or date, and empty text, give no value.
    EXPECT_FALSE(ParseRetryAfter("soon", now));
    EXPECT_FALSE(ParseRetryAfter("", now));
}

// Full jitter: every wait lies between the Retry-After (or 0) and that plus
// the doubled base, capped; and draws differ, so clients spread out.
TEST(retry_schedule, waits_are_jittered_within_doubling_capped_bounds)
{
    RetrySchedule schedule;
    schedule.firstSeconds = 1;
    schedule.longestSeconds = 8;
    schedule.retryAfterCapSeconds = 30;
    // A fixed seed keeps the 200 rounds repeatable.
    std::mt19937_64 random(7);
    const TransferFailure plain{FailureKind::ConnectionReset, "", 0, "", {}};
    TransferFailure busy{FailureKind::HttpStatus, "", 503, "", 2.0};
    TransferFailure far{FailureKind::HttpStatus, "", 503, "", 3600.0};
    double lowest = 1e9;
    double highest = 0;
    for (int i = 0; i < 200; ++i) {
        for (int retry = 0; retry < 6; ++retry) {
            const double wait = RetryWaitSeconds(schedule, retry, plain, random);
            EXPECT_GE(wait, 0.0);
            // The bound for retry r is min(8, 1·2^r): 1 at retry 0, 4 at retry 2, and 8 for
            // retries 3 to 5.
            EXPECT_LE(wait, std::min(8.0, 1.0 * (1 << retry)));
        }
        // The server said when: no doubling on top of it.
        const double busyWait = RetryWaitSeconds(schedule, i % 6, busy, random);
        // A Retry-After of 2 gives a wait from 2 to 4 whatever the retry index i%6 is.
        EXPECT_GE(busyWait, 2.0);
        EXPECT_LE(busyWait, 4.0);
        lowest = std::min(lowest, busyWait);
        highest = std::max(highest, busyWait);
        const double farWait = RetryWaitSeconds(schedule, 0, far, random);
        // The 3600 is cut to retryAfterCapSeconds, 30, and jitter of up to 8 more gives 30 to 38.
        EXPECT_GE(farWait, 30.0);
        EXPECT_LE(farWait, 38.0);
    }
    // A spread of more than a second over 200 draws shows the jitter really varies.
    EXPECT_GT(highest - lowest, 1.0);
}
