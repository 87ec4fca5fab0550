/*
 * Asks sizes in rounds. Round 0 asks the list's base URL; each later round asks the next mirror,
 * only for the URLs the round before did not answer with DownloadOk. Every answer is filed under
 * its base-URL key, so a later mirror's answer replaces an earlier one. Each round drives the
 * shared engine under the driver mutex.
 */
#include "run/SizeQueries.h"

#include <algorithm>

SizeQueries::SizeQueries(std::shared_ptr<TransferEngine> engine, std::mutex& driver, std::string baseUrl,
                         std::vector<std::string> mirrors, std::uint64_t keepBytes,
                         TransferEngine::WaitListener onWait)
    : m_engine(std::move(engine)), m_driver(driver), m_baseUrl(std::move(baseUrl)), m_mirrors(std::move(mirrors)),
      m_keepLeft(keepBytes), m_onWait(std::move(onWait))
{
}

void SizeQueries::Ask(const std::vector<std::string>& urls)
{
    std::vector<std::string> from = urls;
    std::vector<std::string> keys = urls;
    for (std::size_t source = 0; !from.empty(); ++source) {
        std::vector<RemoteSize> got;
        {
            std::lock_guard driving(m_driver);
            // A mirror left to ask is asked first; the last source is
            // asked again after a busy or broken answer.
            got = m_engine->QuerySizes(from, m_keepLeft, source < m_mirrors.size() ? 0 : -1, m_onWait);
        }
        std::vector<std::string> failedKeys;
        for (std::size_t i = 0; i < from.size(); ++i) {
            // Failures go on to another round only while a mirror is left. With two mirrors,
            // rounds 0 and 1 pass their failures on and round 2 does not, so there are at most
            // three rounds.
            if (got[i].state != DownloadOk && source < m_mirrors.size())
                failedKeys.push_back(keys[i]);
            if (got[i].body != nullptr)
                m_keepLeft -= std::min<std::uint64_t>(m_keepLeft, got[i].body->size());
            m_answers.insert_or_assign(keys[i], std::move(got[i]));
        }
        from.clear();
        for (const std::string& key : failedKeys)
            from.push_back(m_mirrors[source] + key.substr(m_baseUrl.size()));
        keys = std::move(failedKeys);
    }
}

std::optional<std::uint64_t> SizeQueries::Size(const std::string& url) const
{
    const auto found = m_answers.find(url);
    if (found == m_answers.end())
        return std::nullopt;
    return found->second.state == DownloadOk ? found->second.size : 0;
}

std::shared_ptr<const std::string> SizeQueries::Body(const std::string& url) const
{
    const auto found = m_answers.find(url);
    return found != m_answers.end() ? found->second.body : nullptr;
}
