/*
 * Runs zorvath-publish through the shell with the arguments as written, drops its output, and
 * sends its errors to the named file or nowhere. Returns its exit status, or -1 when it did not
 * exit normally.
 */
#include "support/RunPublisher.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/MinisignTool.h"

// Through the shell, which reads the arguments as written.
int RunPublisher(const std::string& arguments, const std::string& errorsFile)
{
    const std::string errors = errorsFile.empty() ? std::string("/dev/null") : ShellQuote(errorsFile);
    const std::string command =
        std::string(ZORVATH_BIN_DIR) + "/zorvath-publish " + arguments + " >/dev/null 2>" + errors;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
