#pragma once

#include <string>
#include <string_view>
#include <vector>

// The components of a relative name below a folder ('/' between levels), as
// views into relative; false when one of them would leave the folder or is
// meaningless ("", ".", "..", or a leading '/'). Shared by the folder twins.
bool SplitRelativeName(const std::string& relative, std::vector<std::string_view>& parts);
