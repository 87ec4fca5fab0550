#include "platform/ThreadName.h"

#include <windows.h>

#include "platform/win32/WideText.h"

// SetThreadDescription came with Windows 10 (1607): looked up, not linked,
// so that older systems run without names.
void NameCurrentThread(const char* name)
{
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set != nullptr)
        set(::GetCurrentThread(), Widen(name).c_str());
}
