#pragma once

// Why a file operation failed, as far as someone can act on it, as a
// portable value: the system's own code is read only by the platform layer.
// Stable values: they may be logged and compared across versions.
enum class FileError : int {
    None = 0,
    DiskFull = 1,   // no room left on the disk (or in the user's quota)
    Permission = 2, // the file or folder may not be written (or read-only media)
    Other = 3,      // any other failure
};

// Why the calling thread's last failed File or FolderBeneath call failed;
// Other when the system named no cause we tell apart. Read it right after
// the failure, before any other call of the platform layer.
FileError LastFileError();
