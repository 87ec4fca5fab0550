#pragma once

#include <cstdint>
#include <string>

// The single-instance lock, held by name: on Linux an exclusive flock on a
// file named after it in $XDG_RUNTIME_DIR (or /tmp), on Windows a named mutex
// created under that name. The system drops it when the process ends in any
// way, killed included, and programs started from this one do not inherit it.
// Used by start-up on the user-interface thread.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock named name. Returns false only when another holder has
    // it. An empty name takes nothing and returns true, so every copy starts;
    // a lock file that cannot be created also returns true (start as the
    // first copy).
    bool Acquire(const std::string& name);
    void Release();
    bool Held() const { return m_handle != -1; }

private:
    std::intptr_t m_handle = -1; // the system's handle of what carries the lock
};
