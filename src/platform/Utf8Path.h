#pragma once

#include <filesystem>
#include <string>

// Paths are UTF-8 text everywhere in the program. The standard library reads
// a narrow std::string as a path in the system's narrow encoding, which on
// Windows is the ANSI code page, not UTF-8: a path goes to std::filesystem
// and the file streams as UTF-8 explicitly, and comes back the same way.
// On Linux both are the identity. Pure; any thread.
inline std::filesystem::path PathFromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
