#include "support/TestData.h"

#include <windows.h>

#include "support/TempDir.h"

// A link counts as made only when the name then carries a reparse point:
// Wine 8 answers success and makes none.

namespace {

bool MakeLink(const std::filesystem::path& to, const std::filesystem::path& at, DWORD flags)
{
    if (::CreateSymbolicLinkW(at.c_str(), to.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0)
        return false;
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

bool MakeFileLink(const std::filesystem::path& to, const std::filesystem::path& at)
{
    return MakeLink(to, at, 0);
}

bool MakeFolderLink(const std::filesystem::path& to, const std::filesystem::path& at)
{
    return MakeLink(to, at, SYMBOLIC_LINK_FLAG_DIRECTORY);
}

bool LinksCanBeMade()
{
    static const bool can = [] {
        TempDir temp;
        const std::string target = temp.Write("target.txt", "t");
        return MakeFileLink(target, temp.Path() / "link.txt");
    }();
    return can;
}
