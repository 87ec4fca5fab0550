/*
 * Maps errno values to portable FileError causes: no space or quota goes to DiskFull, access or
 * read-only to Permission, anything else to Other.
 */
#include "platform/FileError.h"

#include <cerrno>

#include "platform/posix/FileErrorOfErrno.h"

FileError FileErrorOfErrno(int error)
{
    switch (error) {
    case 0:
        return FileError::None;
    case ENOSPC:
    case EDQUOT:
        return FileError::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileError::Permission;
    default:
        return FileError::Other;
    }
}

FileError LastFileError()
{
    const FileError error = FileErrorOfErrno(errno);
    // A failure was reported even when errno is 0, so None becomes Other.
    return error != FileError::None ? error : FileError::Other;
}
