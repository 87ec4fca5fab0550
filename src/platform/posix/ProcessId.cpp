/*
 * Returns the calling process's id from getpid(), widened to 64 bits.
 */
#include "platform/ProcessId.h"

#include <unistd.h>

std::uint64_t CurrentProcessId()
{
    return static_cast<std::uint64_t>(::getpid());
}
