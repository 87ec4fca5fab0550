#pragma once

#include <string>

// Whether a thread of this process runs with a name that starts with prefix
// (as NameCurrentThread gave it).
bool ThreadNamedRuns(const std::string& prefix);
