#pragma once

#include <string_view>

// What Windows will not hold as the name of a file or folder, for one level
// of a name at a time. A game's names are written on Windows machines, so a
// list naming one of these is bad everywhere, and the Windows twin of the
// folder code refuses them again. Pure; any thread.

// Why one level of a name cannot be a name on Windows. Stable values.
enum class WindowsNameFault : int {
    None = 0,
    DeviceName = 1,        // CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9, in any case, also
                           // with an extension ("nul.txt", "com1.tar.gz") or spaces before it ("nul .txt")
    EndsWithDotOrSpace = 2,// "name." or "name ": Windows drops the dot or space and means another name
    StreamColon = 3,       // ':' names an alternate data stream of the file before it
    ForbiddenCharacter = 4,// one of < > " | ? * or a control character 0x01-0x1F (or NUL)
};

// The first fault of component (one level, no separators; text in UTF-8 or
// any code page that keeps ASCII as ASCII in every byte below 0x80), in this
// order: a forbidden character or ':' (whichever comes first), a device name,
// a trailing dot or space. "." and ".." end with a dot: callers that give
// them their own meaning look at them first.
WindowsNameFault FindWindowsNameFault(std::string_view component);
