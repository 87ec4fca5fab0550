#pragma once

#include <cstdint>
#include <string>

// Another process that tries the instance lock under name and keeps whatever
// it got until it is killed (or this object goes). acquired tells whether it
// got the lock. On Linux a forked child; on Windows the program lock_holder
// beside the test, which answers through a pipe.
struct LockHolder {
    bool acquired = false;

    explicit LockHolder(const std::string& name);
    ~LockHolder() { Kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void Kill();

private:
    std::intptr_t m_process = -1;
};
