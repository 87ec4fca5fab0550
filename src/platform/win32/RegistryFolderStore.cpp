#include "platform/RegistryFolderStore.h"

#include <utility>
#include <vector>

#include <windows.h>

#include "platform/win32/WideText.h"

namespace {

// The 32-bit view: the one a 32-bit copy of the program writes to.
constexpr REGSAM kView = KEY_WOW64_32KEY;

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key != nullptr)
            ::RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Opens (create: makes when missing) keyPath below root with read and write
// access; the Win32 result.
LSTATUS OpenForWriting(HKEY root, const std::wstring& keyPath, bool create, Key& key)
{
    if (!create)
        return ::RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ | KEY_WRITE | kView, key.Out());
    return ::RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE | kView, nullptr, key.Out(), nullptr);
}

// Whether this process may write below HKEY_LOCAL_MACHINE at keyPath: it may
// set values in the key, or, while the key is missing, make keys in its
// nearest existing parent. Nothing is made to find out.
bool MachineWritable(const std::wstring& keyPath)
{
    std::wstring path = keyPath;
    REGSAM access = KEY_SET_VALUE;
    for (;;) {
        Key key;
        const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | kView, key.Out());
        if (status != ERROR_FILE_NOT_FOUND)
            return status == ERROR_SUCCESS;
        const std::size_t slash = path.rfind(L'\\');
        if (slash == std::wstring::npos)
            return false; // no key of its own can be made at the top
        path.resize(slash);
        access = KEY_CREATE_SUB_KEY;
    }
}

// The REG_SZ value, or nothing when the key or value is missing, is of
// another type or cannot be read.
std::optional<std::string> ReadValue(HKEY root, const std::wstring& keyPath, const std::wstring& name)
{
    Key key;
    if (::RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ | kView, key.Out()) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> buffer(261);
    for (;;) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type,
                                                  reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (status == ERROR_MORE_DATA) {
            buffer.resize(bytes / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ)
            return std::nullopt;
        // The stored terminator is counted in bytes, when there is one.
        std::wstring text(buffer.data(), bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return Narrow(text);
    }
}

bool WriteValue(HKEY root, const std::wstring& keyPath, const std::wstring& name, const std::wstring& folder)
{
    Key key;
    if (OpenForWriting(root, keyPath, true, key) != ERROR_SUCCESS)
        return false;
    const DWORD bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                            bytes) == ERROR_SUCCESS;
}

} // namespace

RegistryFolderStore::RegistryFolderStore(std::string keyPath, Place place)
    : m_keyPath(std::move(keyPath))
    , m_place(place)
{
}

std::optional<std::string> RegistryFolderStore::Read(const std::string& valueName) const
{
    const std::wstring keyPath = Widen(m_keyPath);
    const std::wstring name = Widen(valueName);
    const bool machine = m_place == Place::MachineOrUser && MachineWritable(keyPath);
    const HKEY first = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (auto value = ReadValue(first, keyPath, name))
        return value;
    if (m_place == Place::UserOnly)
        return std::nullopt;
    return ReadValue(machine ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, keyPath, name);
}

bool RegistryFolderStore::Write(const std::string& valueName, const std::string& folder)
{
    const std::wstring keyPath = Widen(m_keyPath);
    const std::wstring name = Widen(valueName);
    const std::wstring wideFolder = Widen(folder);
    if (m_place == Place::MachineOrUser && WriteValue(HKEY_LOCAL_MACHINE, keyPath, name, wideFolder)) {
        m_wroteToMachine = true;
        return true;
    }
    if (!WriteValue(HKEY_CURRENT_USER, keyPath, name, wideFolder))
        return false;
    m_wroteToMachine = false;
    return true;
}

IFolderStore& SystemFolderStore()
{
    static RegistryFolderStore store(kFolderStoreKeyPath);
    return store;
}
