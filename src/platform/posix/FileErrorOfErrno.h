#pragma once

#include "platform/FileError.h"

// The portable cause of an errno value (0: None).
FileError FileErrorOfErrno(int error);
