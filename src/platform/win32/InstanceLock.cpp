#include "platform/InstanceLock.h"

#include <windows.h>

#include "platform/win32/WideText.h"

// A named mutex in the session's namespace, created under the lock name as
// it stands. Whoever created it first holds the lock; a second creation
// opens the same mutex and learns that it existed. The mutex goes when the
// last handle to it closes, which the system does for a process that ends in
// any way; the handle is not inherited by programs started from this one.

InstanceLock::~InstanceLock()
{
    Release();
}

bool InstanceLock::Acquire(const std::string& name)
{
    Release();
    if (name.empty())
        return true;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Widen(name).c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        // Denied: the mutex exists and belongs to another user's copy. Any
        // other failure (a name the system refuses) starts as the first copy.
        return error != ERROR_ACCESS_DENIED;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
    return true;
}

void InstanceLock::Release()
{
    if (m_handle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = -1;
    }
}
