#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "transfer/HostBackoff.h"
#include "transfer/RetrySchedule.h"
#include "transfer/TransferFailure.h"

// How a list fetch ended.
enum class ListFetch : int {
    Fetched = 0,       // the whole body of a 2xx answer is in memory
    NetworkFailed = 1, // unreachable, error status, stalled or cut short
    TooLarge = 2,      // UrlToMemory only: the body ran past its byte cap
};

// What a list fetch says besides its result. failure: filled with the cause
// of the last failed request (kind None after success). wait: waits out the
// seconds between two requests, given the failure that caused the wait (the
// run counts them down for the player), on the fetching thread; none: the
// fetch sleeps. schedule: how long those waits are, and for how long in all.
// backoff: what the run's engine learnt of busy servers, which the fetch
// keeps to and adds to (its waits, its spacing); none: each fetch on its own.
struct ListFetchHooks {
    TransferFailure* failure = nullptr;
    std::function<void(const TransferFailure&, double)> wait;
    RetrySchedule schedule;
    std::shared_ptr<HostBackoff> backoff;
};

// Every function below sends its request again after a failure that may
// pass (IsPassing), waiting as the hooks' schedule says, until the
// next wait would end after listTotalSeconds from the first request.

// Fetches one URL into memory with a single GET (redirects followed, http and
// https only), keeping at most maxBytes: a body that runs past them ends the
// transfer and gives TooLarge. body holds the whole body when Fetched and is
// empty otherwise. For the small side files of the lists (their signatures).
ListFetch UrlToMemory(const std::string& url, std::size_t maxBytes, std::string& body,
                      const ListFetchHooks& hooks = {});

// Fetches one URL into memory the same way: the server lists of a check run,
// which so never touch the download folder. At most maxBytes + 1 bytes are
// kept: a longer body ends the transfer and comes back Fetched with
// maxBytes + 1 bytes, so that the list reader refuses it as too long. body
// is empty after a failure.
ListFetch UrlToText(const std::string& url, std::size_t maxBytes, std::string& body,
                    const ListFetchHooks& hooks = {});
