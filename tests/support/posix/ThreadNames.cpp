#include "support/ThreadNames.h"

#include <filesystem>

#include "support/TempDir.h"

// The names stand in /proc/self/task/*/comm (a joined thread's task may
// linger there for a moment).
bool ThreadNamedRuns(const std::string& prefix)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string name = ReadFileText((task.path() / "comm").string());
        if (name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}
