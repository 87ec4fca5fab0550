// trailer_status: exits with the last byte of its own file as its status.
// Copies with different bytes appended (Windows ignores what follows the
// image) are different programs, told apart by what they return.
#include <windows.h>

int main()
{
    wchar_t path[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, path, MAX_PATH) == 0)
        return 255;
    const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 254;
    unsigned char last = 253;
    DWORD read = 0;
    LARGE_INTEGER back{};
    back.QuadPart = -1;
    if (!::SetFilePointerEx(file, back, nullptr, FILE_END) || !::ReadFile(file, &last, 1, &read, nullptr) || read != 1)
        last = 252;
    ::CloseHandle(file);
    return last;
}
