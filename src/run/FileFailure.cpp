/*
 * Turns a failed download-folder operation into a TransferFailure with a kind and the local path,
 * but only for full disks or denied permission.
 */
#include "run/FileFailure.h"

TransferFailure FileFailureOf(const FolderStatus& status, const std::string& path)
{
    TransferFailure failure;
    if (status.result != FolderResult::IoError)
        return failure;
    switch (status.error) {
    case FileError::DiskFull: failure.kind = FailureKind::DiskFull; break;
    case FileError::Permission: failure.kind = FailureKind::Permission; break;
    // Any other error kind, or any result other than IoError, gives a default failure with no kind
    // and no url.
    default: return failure;
    }
    failure.url = path;
    return failure;
}
