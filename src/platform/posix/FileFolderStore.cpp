/*
 * Finds the folder-store file under the XDG config folder or HOME/.config. A process-wide
 * IFolderStore builds a FileFolderStore on that path for each Read and Write.
 */
#include "platform/FileFolderStore.h"

#include <cstdlib>

std::string SystemFolderStorePath()
{
    std::string base;
    // XDG_CONFIG_HOME counts only when it is absolute. Otherwise HOME is used, and with neither
    // set the path is empty.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = std::string(home) + "/.config";
    else
        return {};
    return base + "/Vonmark/Halvane.conf";
}

namespace {

// Finds the file anew on each call, so a changed environment (tests) is seen.
class EnvironmentFolderStore final : public IFolderStore {
public:
    std::optional<std::string> Read(const std::string& valueName) const override
    {
        return FileFolderStore(SystemFolderStorePath()).Read(valueName);
    }
    bool Write(const std::string& valueName, const std::string& folder) override
    {
        return FileFolderStore(SystemFolderStorePath()).Write(valueName, folder);
    }
};

} // namespace

IFolderStore& SystemFolderStore()
{
    // The function-local static is built on first call and shared from then on.
    static EnvironmentFolderStore store;
    return store;
}
