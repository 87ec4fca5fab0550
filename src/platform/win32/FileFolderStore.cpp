#include "platform/FileFolderStore.h"

#include <windows.h>

#include "platform/win32/WideText.h"

// On Windows the folder itself is remembered in the registry
// (RegistryFolderStore, SystemFolderStore there); this path only places the
// program's other files of the user's, beside it in %APPDATA%\Vonmark.
std::string SystemFolderStorePath()
{
    const DWORD needed = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (needed <= 1)
        return {};
    std::wstring folder(needed, L'\0');
    folder.resize(::GetEnvironmentVariableW(L"APPDATA", folder.data(), needed));
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return Narrow(folder) + "\\Vonmark\\Halvane.conf";
}
