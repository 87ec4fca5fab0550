#pragma once

#include <optional>
#include <string>

// Where the download folder is remembered, by value name. On Windows the
// registry value itself (RegistryFolderStore); on Linux its stand-in, per
// user in ${XDG_CONFIG_HOME:-$HOME/.config}/Vonmark/Halvane.conf, section
// [Download], key = the value name ("@default" for an empty name)
// (FileFolderStore).
class IFolderStore {
public:
    virtual ~IFolderStore() = default;
    // nullopt when the value is absent or cannot be read; "" when cleared.
    virtual std::optional<std::string> Read(const std::string& valueName) const = 0;
    // Replaces the value as one step (on Linux a temporary file, flush,
    // rename). Returns false on failure; callers do not report it.
    virtual bool Write(const std::string& valueName, const std::string& folder) = 0;
};

// The program's store: on Linux the file in the user's configuration folder,
// located anew on each call from the environment; on Windows the registry
// key SOFTWARE\Vonmark\Halvane\Download.
IFolderStore& SystemFolderStore();
