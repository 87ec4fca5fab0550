/*
 * Reads a line from the controlling terminal with echo off and restores the settings afterwards.
 * It returns nullopt only when /dev/tty cannot be opened.
 */
#include "platform/HiddenPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

std::optional<std::string> AskHidden(const std::string& prompt)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return std::nullopt;
    [[maybe_unused]] ssize_t ignored = ::write(tty, prompt.data(), prompt.size());
    termios saved {};
    // If tcgetattr fails, the line is still read, but echo is left unchanged.
    const bool haveTerminal = ::tcgetattr(tty, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string answer;
    char c = 0;
    // Input is read one byte at a time until a newline, end of input or an error; the newline is
    // dropped.
    while (::read(tty, &c, 1) == 1 && c != '\n')
        answer += c;
    if (haveTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    // This newline keeps the next output off the prompt line.
    ignored = ::write(tty, "\n", 1);
    ::close(tty);
    if (!answer.empty() && answer.back() == '\r')
        answer.pop_back();
    return answer;
}
