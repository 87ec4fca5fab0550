#include "platform/StandardStreams.h"

#include <algorithm>

#include <windows.h>

#include "platform/win32/WideText.h"

// On a console the text goes as UTF-16 through WriteConsoleW, so that it
// shows right whatever the console's code page (Chinese texts on a Chinese
// system, and on any other); redirected to a file or pipe it goes as the
// UTF-8 bytes it is, as on Linux.
namespace {

HANDLE Handle(StandardStream stream)
{
    return ::GetStdHandle(stream == StandardStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

} // namespace

bool WriteToStandardStream(StandardStream stream, const std::string& text)
{
    const HANDLE handle = Handle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    if (IsConsole(handle)) {
        const std::wstring wide = Widen(text);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD wrote = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            if (!::WriteConsoleW(handle, wide.data() + done, piece, &wrote, nullptr) || wrote == 0)
                return false;
            done += wrote;
        }
        return true;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 64 * 1024));
        if (!::WriteFile(handle, text.data() + done, piece, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

bool IsTerminal(StandardStream stream)
{
    return IsConsole(Handle(stream));
}
