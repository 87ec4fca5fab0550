#pragma once

#include <cstdint>

// The id the system gives this process: no other running process has it.
std::uint64_t CurrentProcessId();
