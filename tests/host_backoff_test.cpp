#include "transfer/HostBackoff.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = HostBackoff::Clock;

Clock::time_point At(double seconds)
{
    // Any fixed point will do; the rule only compares times.
    return Clock::time_point {} + std::chrono::hours(1) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double SecondsOf(Clock::time_point when)
{
    return std::chrono::duration<double>(when - At(0)).count();
}

// What a server said to one request: busy (with the wait drawn for it and
// the Retry-After it gave) or an answer.
struct Event {
    enum Kind { Busy, Answered } kind;
    double at = 0;       // seconds
    double wait = 0;     // Busy: the drawn wait
    double floor = 0;    // Busy: Retry-After
    bool sameCrowd = false; // Busy: sent before the last halving
};

Event BusyAt(double at, double wait, double floor) { return {Event::Busy, at, wait, floor, false}; }
Event CrowdBusyAt(double at, double floor) { return {Event::Busy, at, 0, floor, true}; }
Event Answered() { return {Event::Answered}; }

std::vector<Event> Repeat(const std::vector<Event>& events, int times)
{
    std::vector<Event> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), events.begin(), events.end());
    return all;
}

std::vector<Event> Join(std::vector<Event> first, const std::vector<Event>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

} // namespace

// A busy answer halves the requests a server may have at once, spaces its
// requests out and holds it for the wait; answers grow the allowance back by
// one a round and shorten the spacing; a crowd refused together counts once.
TEST(host_backoff, busy_answers_and_answers_set_the_allowance_the_spacing_and_the_hold)
{
    const struct {
        const char* name;
        int ceiling;
        std::vector<Event> events;
        int allowance;
        double spacing;
        double heldUntil; // seconds; 0: never held
    } cases[] = {
        {"a server never busy", 6, {}, 6, 0, 0},
        {"answers alone change nothing", 6, Repeat({Answered()}, 5), 6, 0, 0},
        {"one busy answer", 6, {BusyAt(0, 2.5, 2)}, 3, 0.05, 2.5},
        {"its crowd halves no further", 6, {BusyAt(0, 2.5, 2), CrowdBusyAt(0.1, 2)}, 3, 0.05, 2.5},
        {"a crowd member told to wait longer holds longer", 6, {BusyAt(0, 2.5, 2), CrowdBusyAt(0.1, 3)}, 3,
         0.05, 3.1},
        {"each new crowd halves again, never below one", 6,
         {BusyAt(0, 2.5, 2), BusyAt(3, 2.2, 2), BusyAt(6, 3, 2), BusyAt(10, 2, 2)}, 1, 0.4, 12},
        {"the spacing stops at a second", 6, Repeat({BusyAt(0, 2, 2)}, 8), 1, 1.0, 2},
        {"a round of answers grows it by one", 6, Join({BusyAt(0, 2.5, 2)}, Repeat({Answered()}, 3)), 4,
         0.05 * 0.9 * 0.9 * 0.9, 2.5},
        {"answers grow it back to the ceiling, and no further", 6,
         Join({BusyAt(0, 2.5, 2)}, Repeat({Answered()}, 100)), 6, 0, 2.5},
        {"a lone connection is held, never stopped", 1, {BusyAt(0, 2, 2), BusyAt(3, 2, 2)}, 1, 0.1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostBackoff backoff(c.ceiling);
        const std::size_t host = backoff.Index("http://127.0.0.1:8080/game/a.bin");
        std::uint64_t lastCrowd = backoff.Cuts(host);
        for (const Event& e : c.events) {
            if (e.kind == Event::Answered) {
                backoff.Succeeded(host);
                continue;
            }
            const std::uint64_t sent = e.sameCrowd ? lastCrowd : backoff.Cuts(host);
            lastCrowd = sent;
            backoff.Busy(host, sent, At(e.at), e.wait, e.floor);
        }
        EXPECT_EQ(backoff.Allowance(host), c.allowance);
        EXPECT_NEAR(backoff.Spacing(host), c.spacing, 1e-9);
        if (c.heldUntil > 0) {
            EXPECT_NEAR(SecondsOf(backoff.HeldUntil(host)), c.heldUntil, 1e-6);
            EXPECT_FALSE(backoff.MayStart(host, 0, At(c.heldUntil - 0.01))) << "held";
        }
        EXPECT_TRUE(backoff.MayStart(host, c.allowance - 1, At(c.heldUntil + 100)));
        EXPECT_FALSE(backoff.MayStart(host, c.allowance, At(c.heldUntil + 100))) << "allowance spent";
    }
}

// Once its hold is over, a spaced server takes one request a spacing.
TEST(host_backoff, a_spaced_server_takes_its_requests_one_spacing_apart)
{
    HostBackoff backoff(6);
    const std::size_t host = backoff.Index("http://127.0.0.1:8080/a");
    backoff.Busy(host, backoff.Cuts(host), At(0), 2, 2);
    backoff.Busy(host, backoff.Cuts(host), At(0.5), 2, 2);
    const double spacing = backoff.Spacing(host);
    ASSERT_GT(spacing, 0);
    ASSERT_TRUE(backoff.MayStart(host, 0, At(2.5)));
    backoff.Started(host, At(2.5));
    EXPECT_FALSE(backoff.MayStart(host, 0, At(2.5 + spacing / 2)));
    EXPECT_NEAR(SecondsOf(backoff.OpensAt(host)), 2.5 + spacing, 1e-6);
    EXPECT_TRUE(backoff.MayStart(host, 0, At(2.5 + spacing)));
}

// Requests to one server share its back-off, whatever the spelling of its
// name; other servers have their own.
TEST(host_backoff, a_server_is_its_scheme_host_and_port)
{
    const struct {
        const char* url;
        const char* key;
    } cases[] = {
        {"http://Example.COM/game/a.bin", "http://example.com:80"},
        {"http://example.com:80/lists/update.txt?t=1", "http://example.com:80"},
        {"https://player:secret@example.com/a", "https://example.com:443"},
        {"https://example.com:8443", "https://example.com:8443"},
        {"http://[::1]/a", "http://[::1]:80"},
        {"http://[::1]:8080/a", "http://[::1]:8080"},
    };
    HostBackoff backoff(6);
    const std::size_t first = backoff.Index(cases[0].url);
    for (const auto& c : cases) {
        EXPECT_EQ(ServerKeyOf(c.url), c.key) << c.url;
        EXPECT_EQ(backoff.Index(c.url) == first, std::string(c.key) == "http://example.com:80") << c.url;
    }
}
