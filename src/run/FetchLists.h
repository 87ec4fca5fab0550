#pragma once

#include <functional>
#include <optional>
#include <string>

#include "run/CheckResult.h"
#include "transfer/ListFetch.h"

class ISignedSequenceStore;
struct LocalConfig;

// update.txt and setup.txt as the server sent them (the locale's character
// set, unread).
struct FetchedLists {
    std::string update;
    std::string setup;
};

// Fetches the two lists into memory (never into the download folder, so no
// link planted there can take them anywhere), each URL with the current time
// as a query value ("%s?t=%d") so that no cache between us and the server
// answers with an old list. With a public key in config.ini, each list must
// hold against its ".minisig" beside it on the server, both must carry the
// same seq:N, and that release must not be older than (nor a replacement of)
// one accepted before (store); the release is then recorded.
//
// A fetch that fails in passing (a busy server, a broken connection) is
// sent again after a wait, within a bounded total: hooks say how long
// (schedule) and wait out each wait (wait; none: a plain sleep). Their
// failure is not read: the cause goes into the result.
//
// Nothing when the lists are in out; otherwise the result that ends the
// check (ListsNotFetched, with the failure that ended it, or
// SignatureRefused), for folder. Called on a check run's thread.
std::optional<CheckResult> FetchLists(const LocalConfig& config, ISignedSequenceStore& store,
                                      const std::string& folder, FetchedLists& out,
                                      ListFetchHooks hooks = {});
