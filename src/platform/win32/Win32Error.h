#pragma once

#include "platform/FileError.h"

// The errno value that tells the same as a Win32 error code, as the C
// library does for its own calls: callers above the platform report errno.
int ErrnoFromWin32Error(unsigned long error);

// errno set from GetLastError(); for the twins' failure paths.
void SetErrnoFromLastError();

// The portable cause of a Win32 error code.
FileError FileErrorOfWin32Error(unsigned long error);
