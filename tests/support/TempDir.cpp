/*
 * Makes a folder with a random, unused name under the system temporary directory, writes files
 * into it on request and removes it with everything inside when the TempDir is destroyed.
 * ReadFileText reads a whole file back byte for byte. The constructor sets the folder path once,
 * and every later Write resolves its relative path against it.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/Utf8Path.h"

TempDir::TempDir()
{
    // A random name made anew until one is free: create_directory fails on
    // an existing folder, so two tests never share one.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded from std::random_device, so separate test processes starting at the same moment still
    // draw different names.
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "zorvath-test-";
        for (int i = 0; i < 10; ++i)
            name += letters[random() % (sizeof letters - 1)];
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            m_path = base / name;
            // Owner-only access; the error_code overload means a failed mode change leaves the
            // folder usable instead of throwing.
            std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
            return;
        }
    }
    // Reached only after 100 names in a row were already taken or could not be created.
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, even when the folder has already
    // been removed.
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const
{
    const auto path = m_path / PathFromUtf8(relative);
    // The throwing overload: a parent folder that cannot be made raises
    // std::filesystem::filesystem_error here.
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps the bytes free of newline translation, and trunc replaces any earlier
    // content of the same file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return Utf8FromPath(path);
}

std::string ReadFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
