#include "platform/ProcessEnd.h"

#include <windows.h>

// TerminateProcess on ourselves: no destructor, no DLL detach, no exit
// routine runs, and every thread ends with the process. Termination is
// asynchronous, so the calling thread waits for it and never returns.

void EndProcessAfter(std::chrono::milliseconds delay)
{
    ::Sleep(static_cast<DWORD>(delay.count()));
    EndProcessNow(0);
}

void EndProcessNow(int status)
{
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    for (;;)
        ::Sleep(INFINITE);
}
