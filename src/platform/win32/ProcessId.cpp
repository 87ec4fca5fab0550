/*
 * Gives the calling process's Win32 id, widened to 64 bits.
 */
#include "platform/ProcessId.h"

#include <windows.h>

std::uint64_t CurrentProcessId()
{
    return ::GetCurrentProcessId();
}
