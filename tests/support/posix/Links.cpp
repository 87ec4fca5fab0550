#include "support/TestData.h"

// Linux makes every link asked for; a failure is the test's own fault and
// throws.

bool MakeFileLink(const std::filesystem::path& to, const std::filesystem::path& at)
{
    std::filesystem::create_symlink(to, at);
    return true;
}

bool MakeFolderLink(const std::filesystem::path& to, const std::filesystem::path& at)
{
    std::filesystem::create_directory_symlink(to, at);
    return true;
}

bool LinksCanBeMade()
{
    return true;
}
