#pragma once

#include <string>

#include "run/CheckResult.h"

// The message a check result that ends the program shows (EndsTheProgram):
// the list refused with where and why, the signature refused, the folder
// that cannot be written, maintenance, the run's failure, or the lists not
// fetched. Names from a list appear with their control characters escaped.
std::string CheckResultText(const CheckResult& result);
