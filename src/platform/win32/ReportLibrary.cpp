/*
 * Loads the report library, finds one export by kReportFunctionName and calls it with three UTF-8
 * strings widened to UTF-16 and three integers passed through. The library name sits in an atomic
 * pointer that starts as ReportLibraryName() and that SetReportLibraryNameForTest replaces; each
 * CallReportLibrary reads it once. False means the library or the export was not found; the
 * export's own return value is dropped.
 */
#include "platform/ReportLibrary.h"

#include <atomic>

#include <windows.h>

#include "platform/win32/WideText.h"

extern "C" {
using GetAndSendMachineInfoFunction = std::int32_t (*)(const wchar_t* iniPath, const wchar_t* version,
                                                       const wchar_t* steps, std::int32_t, std::int32_t,
                                                       std::int32_t);
}

namespace {

std::atomic<const char*> g_libraryName{ReportLibraryName()};

// The program's folder and then System32, as LoadLibraryW would look, but
// never the working directory, where a downloaded file could sit.
HMODULE OpenLibrary(const char* name)
{
    return ::LoadLibraryExW(Widen(name).c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace

const char* ReportLibraryName()
{
    return "Sysrep.dll";
}

bool CallReportLibrary(const std::string& iniPath, const std::string& version, const std::string& steps,
                       std::int32_t first, std::int32_t second, std::int32_t third)
{
    HMODULE library = OpenLibrary(g_libraryName.load());
    if (library == nullptr)
        return false;
    auto* function = reinterpret_cast<GetAndSendMachineInfoFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, kReportFunctionName)));
    if (function == nullptr)
        return false;
    function(Widen(iniPath).c_str(), Widen(version).c_str(), Widen(steps).c_str(), first, second, third);
    return true;
}

void SetReportLibraryNameForTest(const char* fileName)
{
    // Only the pointer is stored, so fileName must outlive every later call.
    g_libraryName = fileName;
}
