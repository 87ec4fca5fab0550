#pragma once

#include <optional>
#include <string>

#include "platform/FolderStore.h"

// The folder store in the Windows registry: one REG_SZ value per value name
// below keyPath (the program's is SOFTWARE\Vonmark\Halvane\Download, in the
// 32-bit view of the registry, where a 32-bit copy of the program keeps it
// too). The value lives below HKEY_LOCAL_MACHINE when this process may write
// there (the program runs as administrator), otherwise below
// HKEY_CURRENT_USER; a read looks first where this process writes, then at
// the other place, so that a folder remembered by another account's run is
// found. An empty value name is the key's default value. Names match without
// regard to case, as the registry does. Each call opens and closes its own
// keys; any thread.
class RegistryFolderStore final : public IFolderStore {
public:
    enum class Place { MachineOrUser, UserOnly };

    // UserOnly never touches HKEY_LOCAL_MACHINE: the place of a process
    // without administrator rights, which tests take on purpose.
    explicit RegistryFolderStore(std::string keyPath, Place place = Place::MachineOrUser);

    std::optional<std::string> Read(const std::string& valueName) const override;
    bool Write(const std::string& valueName, const std::string& folder) override;

    // Where the last successful Write of this object went: true for
    // HKEY_LOCAL_MACHINE.
    bool WroteToMachine() const { return m_wroteToMachine; }

private:
    std::string m_keyPath;
    Place m_place;
    bool m_wroteToMachine = false;
};

inline constexpr const char* kFolderStoreKeyPath = "SOFTWARE\\Vonmark\\Halvane\\Download";
