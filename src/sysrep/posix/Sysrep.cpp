// The machine-info report library this project ships for development and
// tests: each call appends one line with its six arguments (SysrepLine) to
// the file named by SYSREP_LOG, and does nothing when that is unset. The
// texts are UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "SysrepLine.h"

extern "C" __attribute__((visibility("default"))) std::int32_t
GetAndSendMachineInfo(const char* iniPath, const char* version, const char* steps, std::int32_t first,
                      std::int32_t second, std::int32_t third)
{
    const char* logPath = std::getenv("SYSREP_LOG");
    if (logPath == nullptr || *logPath == '\0')
        return 0;
    const std::string line = SysrepLine(iniPath, version, steps, first, second, third);
    const int fd = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    // One write with O_APPEND: lines from several callers never interleave.
    const ssize_t wrote = ::write(fd, line.data(), line.size());
    ::close(fd);
    return wrote == static_cast<ssize_t>(line.size()) ? 1 : 0;
}
