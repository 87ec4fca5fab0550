/*
 * Byte-level helpers for tests: an MD5 hex digest, repeatable pseudo-random bytes and an existence
 * check that never throws. It also holds an in-memory folder store whose reads and writes share
 * one mutex.
 */
#include "support/TestData.h"

#include <random>

#include "planning/Md5.h"

std::string Md5Of(const std::string& bytes)
{
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, bytes.data(), bytes.size());
    Md5Final(&context);
    return DigestToHex(context.digest);
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    // A fixed seed gives the same sequence on every run, so seed 7 always yields the same bytes
    // for a given size.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

bool Exists(const std::filesystem::path& path)
{
    std::error_code ignored;
    // The error_code overload turns errors such as a denied permission into false instead of
    // throwing.
    return std::filesystem::exists(path, ignored);
}

std::optional<std::string> MemoryFolderStore::Read(const std::string& name) const
{
    // Shares the mutex with Write, so workers on other threads can use the store at the same time.
    std::lock_guard lock(m_mutex);
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

bool MemoryFolderStore::Write(const std::string& name, const std::string& folder)
{
    std::lock_guard lock(m_mutex);
    // Replaces any earlier folder for the same name; Write always reports success.
    values[name] = folder;
    return true;
}
