/*
 * Exercises RegistryFolderStore against a key named after the current test, so tests running side
 * by side never share one. The fixture deletes that key from both registry views and both roots
 * before and after each test. RawValue reads the stored bytes straight from the 32-bit view, so
 * tests can check where a value landed and how it is encoded, not only what Read returns. The
 * cases cover absent, empty and set values, the default value, a machine-wide store finding the
 * user's value, and the switch to the user root when the machine key is read-only.
 */
#include "platform/RegistryFolderStore.h"

#include <optional>
#include <string>

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

namespace {

// A key of each test's own in place of the program's (ctest runs the tests
// side by side), removed from both places before and after:
// SOFTWARE\Vonmark\HalvaneTest-<test>\Download.
std::wstring TestKeyName()
{
    // The running test's name is what keeps each test's key apart from the others.
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Widened byte by byte, which holds for ASCII test names.
    return L"HalvaneTest-" + std::wstring(test, test + std::char_traits<char>::length(test));
}

std::string TestKey()
{
    const std::wstring name = TestKeyName();
    // The same name narrowed back, for the store's narrow-string constructor.
    return "SOFTWARE\\Vonmark\\" + std::string(name.begin(), name.end()) + "\\Download";
}

void RemoveTestKeys()
{
    // Both views: the store writes to the 32-bit one.
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_32KEY)}) {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            HKEY key = nullptr;
            // A missing parent key or missing rights skips that place silently, so cleanup never
            // fails a test.
            if (::RegOpenKeyExW(root, L"SOFTWARE\\Vonmark", 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
                ::RegDeleteTreeW(key, TestKeyName().c_str());
                ::RegCloseKey(key);
            }
        }
    }
}

// The REG_SZ value as the registry holds it (32-bit view), byte for byte.
std::optional<std::wstring> RawValue(HKEY root, const wchar_t* name)
{
    HKEY key = nullptr;
    const std::wstring path = L"SOFTWARE\\Vonmark\\" + TestKeyName() + L"\\Download";
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // 300 wide characters, 600 bytes; a longer value makes the query fail, and RawValue then
    // returns nullopt.
    wchar_t data[300] = {};
    DWORD bytes = sizeof data;
    DWORD type = 0;
    const LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::wstring(data, bytes / sizeof(wchar_t));
}

class registry_folder_store : public ::testing::Test {
protected:
    // Running before and after every test keeps leftovers from an aborted run out of the next one.
    void SetUp() override { RemoveTestKeys(); }
    void TearDown() override { RemoveTestKeys(); }
};

} // namespace

TEST_F(registry_folder_store, keeps_the_three_states_per_value_name)
{
    for (auto place : {RegistryFolderStore::Place::MachineOrUser, RegistryFolderStore::Place::UserOnly}) {
        // The first pass leaves values behind, so the second place starts again from no key.
        RemoveTestKeys();
        RegistryFolderStore store(TestKey(), place);
        EXPECT_EQ(store.Read("Path"), std::nullopt) << "no key: absent";
        // The folder holds non-ASCII characters given in UTF-8, which must come back unchanged.
        ASSERT_TRUE(store.Write("Path", "C:\\Games\\游戏\\"));
        EXPECT_EQ(store.Read("Path"), "C:\\Games\\游戏\\");
        EXPECT_EQ(store.Read("PATH"), "C:\\Games\\游戏\\") << "names ignore case";
        EXPECT_EQ(store.Read("Other"), std::nullopt) << "other name: absent";

        // An empty value must stay distinct from an absent one: Read returns an empty string, not
        // nullopt.
        ASSERT_TRUE(store.Write("Path", ""));
        EXPECT_EQ(store.Read("Path"), "") << "cleared is not absent";

        ASSERT_TRUE(store.Write("", "D:\\data\\"));
        EXPECT_EQ(store.Read(""), "D:\\data\\") << "empty name is the default value";
        EXPECT_EQ(store.Read("Path"), "") << "other values untouched";

        // The name and the folder hold '=', brackets, '%', backslashes and line breaks, all of
        // which must round-trip unchanged.
        const std::string oddName = "a=b[c]%\nd\\e";
        const std::string oddFolder = "C:\\x=y\\%41\\line\r\nbreak\\[z]\\";
        ASSERT_TRUE(store.Write(oddName, oddFolder));
        EXPECT_EQ(store.Read(oddName), oddFolder);
    }
}

TEST_F(registry_folder_store, value_is_a_wide_string_with_its_terminator_where_it_was_written)
{
    // Wine runs us with the rights to write below HKEY_LOCAL_MACHINE.
    RegistryFolderStore machine(TestKey());
    ASSERT_TRUE(machine.Write("Path", "C:\\游戏\\"));
    EXPECT_TRUE(machine.WroteToMachine());
    // The UTF-8 input is stored as its UTF-16 code units plus one L'\0', and only below the
    // machine root.
    EXPECT_EQ(RawValue(HKEY_LOCAL_MACHINE, L"Path"), std::wstring(L"C:\\\u6E38\u620F\\") + L'\0');
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, L"Path"), std::nullopt);

    ASSERT_TRUE(machine.Write("Path", ""));
    EXPECT_EQ(RawValue(HKEY_LOCAL_MACHINE, L"Path"), std::wstring(1, L'\0')) << "cleared: the terminator alone";

    RegistryFolderStore user(TestKey(), RegistryFolderStore::Place::UserOnly);
    ASSERT_TRUE(user.Write("Other", "E:\\"));
    EXPECT_FALSE(user.WroteToMachine());
    // The user-only store writes below HKEY_CURRENT_USER and leaves the machine root untouched.
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, L"Other"), std::wstring(L"E:\\") + L'\0');
    EXPECT_EQ(RawValue(HKEY_LOCAL_MACHINE, L"Other"), std::nullopt);
}

TEST_F(registry_folder_store, a_machine_wide_store_finds_a_folder_remembered_for_the_user)
{
    RegistryFolderStore user(TestKey(), RegistryFolderStore::Place::UserOnly);
    // This leaves the machine root without the value, so the machine-wide store must look below
    // the user root.
    ASSERT_TRUE(user.Write("Path", "E:\\Games\\"));
    RegistryFolderStore machine(TestKey());
    EXPECT_EQ(machine.Read("Path"), "E:\\Games\\") << "absent below the machine: the user's";
    ASSERT_TRUE(machine.Write("Path", "C:\\Games\\"));
    EXPECT_EQ(machine.Read("Path"), "C:\\Games\\") << "where this process writes comes first";
    // The user-only store still returns the value below the user root after the machine-wide
    // write.
    EXPECT_EQ(user.Read("Path"), "E:\\Games\\") << "a process without the rights keeps its own";
}

TEST_F(registry_folder_store, system_store_is_the_programs_key)
{
    const std::string name = "ZorvathTestValue";
    ASSERT_TRUE(SystemFolderStore().Write(name, "C:\\Halvane\\"));
    // SystemFolderStore and a default-place store on kFolderStoreKeyPath must see the same value.
    EXPECT_EQ(RegistryFolderStore(kFolderStoreKeyPath).Read(name), "C:\\Halvane\\");
    HKEY key = nullptr;
    // The fixture does not sweep the program's own key, so the test deletes its value there
    // directly and asserts that the value existed.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vonmark\\Halvane\\Download", 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegDeleteValueW(key, L"ZorvathTestValue"), ERROR_SUCCESS);
    ::RegCloseKey(key);
}

TEST_F(registry_folder_store, without_the_rights_below_the_machine_the_folder_goes_to_the_user)
{
    // The test's key below HKEY_LOCAL_MACHINE made readable only, for every
    // account: this process may no longer write there.
    const std::wstring path = L"SOFTWARE\\Vonmark\\" + TestKeyName() + L"\\Download";
    HKEY key = nullptr;
    // Created in the 32-bit view, the view the store writes to.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR readOnly = nullptr;
    // The P flag blocks inherited entries, so the single read-only entry for everyone is the only
    // one that applies.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1,
                                                                      &readOnly, nullptr));
    const LSTATUS set = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, readOnly);
    ::LocalFree(readOnly);
    ::RegCloseKey(key);
    // Checked only after the descriptor is freed and the key is closed, so a failure leaks
    // neither.
    ASSERT_EQ(set, ERROR_SUCCESS);

    RegistryFolderStore store(TestKey());
    ASSERT_TRUE(store.Write("Path", "E:\\Games\\"));
    // With the machine key read-only, the write goes below the user root, and WroteToMachine
    // reports it.
    EXPECT_FALSE(store.WroteToMachine());
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, L"Path"), std::wstring(L"E:\\Games\\") + L'\0');
    EXPECT_EQ(store.Read("Path"), "E:\\Games\\") << "read back from where it was written";
    ASSERT_TRUE(store.Write("Path", ""));
    EXPECT_EQ(store.Read("Path"), "") << "cleared, not the machine's absent value";

    // Writable again, so that the test's key can go.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, WRITE_DAC | KEY_WOW64_32KEY, &key),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR all = nullptr;
    // Full access is restored, because the fixture's RegDeleteTreeW needs more than read access to
    // remove the key.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KA;;;WD)", SDDL_REVISION_1, &all,
                                                                      nullptr));
    ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, all);
    ::LocalFree(all);
    ::RegCloseKey(key);
}
