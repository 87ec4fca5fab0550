#include "platform/InstanceLock.h"

#include <string>

#include <gtest/gtest.h>

#include "support/LockHolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

// On Linux the lock files go to a folder of the test's own.
class instance_lock : public ::testing::Test {
private:
    TempDir m_dir;
    ScopedEnv m_runtimeDir{"XDG_RUNTIME_DIR", m_dir.Path().string()};
};

} // namespace

TEST_F(instance_lock, second_process_finds_the_lock_by_name)
{
    const struct {
        const char* name;
        std::string first;
        std::string second;
        bool secondStarts;
    } cases[] = {
        {"same name", "Halvane", "Halvane", false},
        {"different names", "Halvane", "Other", true},
        {"empty name takes no lock", "", "", true},
        {"names differing only in unsafe characters", "a/b", "a:b", true},
        {"name with path characters", "../x y/z", "../x y/z", false},
    };
    for (const auto& c : cases) {
        LockHolder first(c.first);
        ASSERT_TRUE(first.acquired) << c.name;
        InstanceLock second;
        EXPECT_EQ(second.Acquire(c.second), c.secondStarts) << c.name;
    }
}

TEST_F(instance_lock, killed_holder_releases_the_lock)
{
    LockHolder first("Halvane");
    ASSERT_TRUE(first.acquired);
    InstanceLock lock;
    ASSERT_FALSE(lock.Acquire("Halvane"));
    first.Kill();
    EXPECT_TRUE(lock.Acquire("Halvane"));
    EXPECT_TRUE(lock.Held());
    // While we hold it, a new process is refused; after release it starts.
    EXPECT_FALSE(LockHolder("Halvane").acquired);
    lock.Release();
    EXPECT_TRUE(LockHolder("Halvane").acquired);
}
