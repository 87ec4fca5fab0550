#include "platform/InstanceLock.h"

#include <string>

#include <gtest/gtest.h>

#include "support/LockHolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

// Each test takes names of its own, as other tests run side by side: on
// Linux the lock files go to a folder of the test's own; on Windows, where
// mutex names are the session's, the second test's "Halvane" is
// "Halvane-2".
class instance_lock : public ::testing::Test {
protected:
    static std::string Name(const std::string& name, const char* test)
    {
#ifdef _WIN32
        return name.empty() ? name : name + "-" + test;
#else
        (void)test;
        return name;
#endif
    }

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
        LockHolder first(Name(c.first, "1"));
        ASSERT_TRUE(first.acquired) << c.name;
        InstanceLock second;
        EXPECT_EQ(second.Acquire(Name(c.second, "1")), c.secondStarts) << c.name;
    }
}

TEST_F(instance_lock, killed_holder_releases_the_lock)
{
    const std::string name = Name("Halvane", "2");
    LockHolder first(name);
    ASSERT_TRUE(first.acquired);
    InstanceLock lock;
    ASSERT_FALSE(lock.Acquire(name));
    first.Kill();
    EXPECT_TRUE(lock.Acquire(name));
    EXPECT_TRUE(lock.Held());
    // While we hold it, a new process is refused; after release it starts.
    EXPECT_FALSE(LockHolder(name).acquired);
    lock.Release();
    EXPECT_TRUE(LockHolder(name).acquired);
}
