#include "platform/UserFolders.h"

#include <windows.h>

#include "platform/win32/WideText.h"

// Both in the user's local application data (%LOCALAPPDATA%), which stays on
// this machine: Windows keeps no separate folder for state.
namespace {

std::string FromEnvironment(const wchar_t* variable)
{
    const DWORD needed = ::GetEnvironmentVariableW(variable, nullptr, 0);
    if (needed <= 1)
        return {};
    std::wstring value(needed, L'\0');
    value.resize(::GetEnvironmentVariableW(variable, value.data(), needed));
    while (!value.empty() && (value.back() == L'\\' || value.back() == L'/'))
        value.pop_back();
    return Narrow(value);
}

} // namespace

std::string UserFolderPath(UserFolder folder)
{
    switch (folder) {
    case UserFolder::Cache: return FromEnvironment(L"LOCALAPPDATA");
    case UserFolder::State: return FromEnvironment(L"LOCALAPPDATA");
    }
    return {};
}
