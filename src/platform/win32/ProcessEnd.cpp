#include "platform/ProcessEnd.h"

#include <windows.h>

void EndProcessAfter(std::chrono::milliseconds delay)
{
    ::Sleep(static_cast<DWORD>(delay.count()));
    // TerminateProcess on ourselves: no destructor, no DLL detach, no exit
    // routine runs, and every thread ends with the process.
    ::TerminateProcess(::GetCurrentProcess(), 0);
    for (;;)
        ::Sleep(INFINITE); // termination is asynchronous; never return
}
