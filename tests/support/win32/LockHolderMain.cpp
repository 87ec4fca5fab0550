// lock_holder: reads a lock name as one line on its input, tries the
// instance lock under it, writes '1' (got it) or '0' on its output and keeps
// whatever it got until it is killed.
#include <cstdio>
#include <iostream>
#include <string>

#include <windows.h>

#include "platform/InstanceLock.h"

int main()
{
    std::string name;
    std::getline(std::cin, name);
    InstanceLock lock;
    std::fputc(lock.Acquire(name) ? '1' : '0', stdout);
    std::fflush(stdout);
    ::Sleep(INFINITE);
}
