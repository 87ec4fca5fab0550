#pragma once

#include <string>

#include "platform/FolderResult.h"
#include "transfer/TransferFailure.h"

// A failed file operation in the download folder as a failure with its
// cause, for the console's cause line, the reason object and the run log:
// kind DiskFull or Permission, url the local path. Kind None for any other
// failure: the message tells it as it always has.
TransferFailure FileFailureOf(const FolderStatus& status, const std::string& path);
