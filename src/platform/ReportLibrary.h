#pragma once

#include <cstdint>
#include <string>

// The machine-info report library, found beside the program or in the
// system's library folders, loaded anew on each call and never unloaded:
// on Linux libsysrep.so (the loader's ordinary search: LD_LIBRARY_PATH, the
// program's $ORIGIN run path, the system folders; then the program's own
// folder), on Windows Sysrep.dll (the program's folder, then the system
// folder; never the working directory).
//
// Its export GetAndSendMachineInfo, with C linkage, takes three texts and
// three 32-bit integers and returns a 32-bit integer, which is ignored. The
// texts are UTF-8 on Linux and UTF-16 on Windows (wchar_t strings); the
// platform converts them from the UTF-8 given here.
inline constexpr const char* kReportFunctionName = "GetAndSendMachineInfo";

// Loads the library and calls its export on the calling thread, which it
// blocks for as long as the library takes. Returns false, having done
// nothing, when the library or the export is missing.
bool CallReportLibrary(const std::string& iniPath, const std::string& version, const std::string& steps,
                       std::int32_t first, std::int32_t second, std::int32_t third);

// The library's file name on this system.
const char* ReportLibraryName();

// Tests use another file name to play a machine without the library.
void SetReportLibraryNameForTest(const char* fileName);
