#include "platform/FileError.h"

#include <cerrno>

#include <windows.h>

#include "platform/win32/Win32Error.h"

FileError FileErrorOfWin32Error(unsigned long error)
{
    switch (error) {
    case ERROR_SUCCESS:
        return FileError::None;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FileError::DiskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FileError::Permission;
    default:
        return FileError::Other;
    }
}

FileError LastFileError()
{
    // The twins' failure paths set errno from the Win32 code
    // (SetErrnoFromLastError), which later calls cannot overwrite.
    switch (errno) {
    case ENOSPC:
        return FileError::DiskFull;
    case EACCES:
        return FileError::Permission;
    default:
        return FileError::Other;
    }
}
