#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How hard one engine may press each server. A server has an allowance of
// requests at once (the engine's connections to begin with) and a spacing
// between the starts of its requests (none to begin with). A busy answer
// (429, 503) halves the allowance, one at least, doubles the spacing (a
// twentieth of a second the first time, a second at most), and holds the
// whole server until the wait after that answer is over, so that its other
// requests do not each run into the same refusal; other servers go on. Each
// success adds one over the allowance, so that a round of successes grows it
// back by one, and takes a tenth off the spacing (additive increase,
// multiplicative decrease: a server that limits requests a second, not at
// once, is spared the bursts a lone client would send it). Busy answers to
// requests sent before the last halving came from the same crowd: they halve
// no further, and only lengthen the hold to what they said themselves
// (Retry-After). Servers ("scheme://host:port") are named by an index. The
// engine keeps one, which the list fetches of its run share. Any thread.
class HostBackoff {
public:
    using Clock = std::chrono::steady_clock;

    // ceiling: the largest allowance (the engine's connections), 1 at least.
    explicit HostBackoff(int ceiling);

    // The index of url's server, known from then on.
    std::size_t Index(const std::string& url);
    std::size_t Count() const;

    // Requests host may have at once.
    int Allowance(std::size_t host) const;
    // Until when host is held; a time past when it is not.
    Clock::time_point HeldUntil(std::size_t host) const;
    // Seconds between the starts of host's requests.
    double Spacing(std::size_t host) const;
    // Whether one more request may go to host, with running going already.
    bool MayStart(std::size_t host, int running, Clock::time_point now) const;
    // When host takes its next request, as far as time goes (its hold, its
    // spacing); its allowance aside.
    Clock::time_point OpensAt(std::size_t host) const;
    // A request to host goes now.
    void Started(std::size_t host, Clock::time_point now);
    // The halvings of host so far: a request keeps the count it was sent
    // with, for Busy.
    std::uint64_t Cuts(std::size_t host) const;

    // A busy answer to a request sent when host had been halved sentCuts
    // times; wait: the seconds to wait after it (Retry-After with jitter),
    // floor: what the server said itself (Retry-After; 0 without one).
    void Busy(std::size_t host, std::uint64_t sentCuts, Clock::time_point now, double wait, double floor);
    // A request to host that was answered.
    void Succeeded(std::size_t host);

private:
    struct Host {
        std::string key;
        int allowance = 1;
        int answered = 0; // answers since the allowance last changed
        double spacing = 0;
        Clock::time_point heldUntil;
        Clock::time_point lastStart;
        std::uint64_t cuts = 0;
    };
    Clock::time_point OpensAtLocked(const Host& host) const;

    const int m_ceiling;
    mutable std::mutex m_mutex;
    std::vector<Host> m_hosts;
};

// "scheme://host:port" of url, the host in lower case and the port the
// scheme's own when none is given.
std::string ServerKeyOf(const std::string& url);
