#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "transfer/TransferEngine.h"

// The sizes of a check's files, asked many at once on the run's engine: at
// the list's base URL, and what that cannot give at each mirror in turn,
// filed under the URL at the list's base. Short files the answers carried
// whole are kept (TransferEngine::QuerySizes) while the kept bodies come to
// no more than keepBytes in all. Used by one check run's thread; the engine
// is driven under driver, as every user of the session's engine does. A
// query that fails in passing and is asked again after a wait is told to
// onWait (TransferEngine::QuerySizes).
class SizeQueries {
public:
    SizeQueries(std::shared_ptr<TransferEngine> engine, std::mutex& driver, std::string baseUrl,
                std::vector<std::string> mirrors, std::uint64_t keepBytes,
                TransferEngine::WaitListener onWait = {});

    // Asks the size of every URL (each under the list's base URL).
    void Ask(const std::vector<std::string>& urls);
    // The size the server gave for url (0 when it gave none); nothing when
    // url was never asked.
    std::optional<std::uint64_t> Size(const std::string& url) const;
    // url's whole body when a short answer was kept, else null.
    std::shared_ptr<const std::string> Body(const std::string& url) const;

private:
    std::shared_ptr<TransferEngine> m_engine;
    std::mutex& m_driver;
    std::string m_baseUrl;
    std::vector<std::string> m_mirrors;
    std::uint64_t m_keepLeft;
    TransferEngine::WaitListener m_onWait;
    std::unordered_map<std::string, RemoteSize> m_answers;
};
