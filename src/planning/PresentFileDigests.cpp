#include "planning/PresentFileDigests.h"

#include <unordered_map>

#include "planning/DigestCache.h"
#include "planning/Md5.h"
#include "platform/FolderBeneath.h"

PresentFileDigests::PresentFileDigests(std::string folder, std::vector<std::string> names, DigestCache* cache,
                                       bool verify)
    : m_folder(std::move(folder)), m_names(std::move(names)), m_cache(cache), m_verify(verify)
{
    // The whole that progress is measured against, from the sizes alone;
    // the threads open only the files found here. A folder that is not
    // there is looked for once, not once for each of its files.
    m_present.assign(m_names.size(), false);
    if (!m_names.empty()) {
        const FolderBeneath beneath(m_folder);
        std::unordered_map<std::string, bool> folderThere;
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < m_names.size() && beneath.Status().Ok(); ++i) {
            const std::string& name = m_names[i];
            const auto slash = name.rfind('/');
            if (slash != std::string::npos) {
                const auto [known, added] = folderThere.try_emplace(name.substr(0, slash), true);
                if (added)
                    known->second = beneath.Exists(known->first).result != FolderResult::NotFound;
                if (!known->second)
                    continue;
            }
            if (beneath.Length(name, length).Ok()) {
                m_present[i] = true;
                m_bytesTotal += length;
            }
        }
    }
    const std::size_t threads = std::min<std::size_t>(kThreads, m_names.size());
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Work(); });
}

PresentFileDigests::~PresentFileDigests()
{
    Wait();
}

void PresentFileDigests::Wait()
{
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

std::optional<std::string> PresentFileDigests::Find(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_found.find(name);
    if (found == m_found.end())
        return std::nullopt;
    return found->second.digest;
}

bool PresentFileDigests::Remembered(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_found.find(name);
    return found != m_found.end() && found->second.remembered;
}

void PresentFileDigests::Work()
{
    // One per thread: a FolderBeneath serves one thread at a time.
    const FolderBeneath beneath(m_folder);
    if (!beneath.Status().Ok())
        return;
    for (std::size_t i = m_next++; i < m_names.size(); i = m_next++) {
        const std::string& name = m_names[i];
        if (!m_present[i])
            continue;
        File file;
        if (!beneath.OpenForReading(name, file).Ok())
            continue;
        const auto before = file.Identity();
        if (!before)
            continue;
        if (m_cache != nullptr && !m_verify) {
            std::lock_guard lock(m_mutex);
            if (auto known = m_cache->Find(*before)) {
                m_found[name] = Found{*known, true};
                m_bytesDone += before->size;
                continue;
            }
        }
        // Hashed outside the lock: the other thread keeps going meanwhile.
        Md5Context context;
        unsigned char digest[16];
        if (DigestOpenFile(file, &context, digest, &m_bytesDone) != DigestFileOk)
            continue;
        ++m_hashed;
        const std::string hex = DigestToHex(digest);
        // A file that changed while it was read may not match what we hashed.
        const auto after = file.Identity();
        std::lock_guard lock(m_mutex);
        m_found[name] = Found{hex, false};
        if (m_cache != nullptr && after && *after == *before)
            m_cache->Remember(*before, hex);
    }
}
