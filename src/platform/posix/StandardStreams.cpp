/*
 * Writes text to standard output or error, and tells whether that stream is a terminal.
 */
#include "platform/StandardStreams.h"

#include <unistd.h>

#include "platform/posix/WriteWholly.h"

namespace {

int Fd(StandardStream stream)
{
    // Every value other than Error maps to standard output.
    return stream == StandardStream::Error ? STDERR_FILENO : STDOUT_FILENO;
}

} // namespace

bool WriteToStandardStream(StandardStream stream, const std::string& text)
{
    return WriteWholly(Fd(stream), text);
}

bool IsTerminal(StandardStream stream)
{
    return ::isatty(Fd(stream)) == 1;
}
