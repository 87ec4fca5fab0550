#pragma once

#include <cstdint>
#include <string>

#include "platform/File.h"

// Starting the very file that was checked. Between checking a file's digest
// and starting it by name, the file could be replaced; opening it once,
// digesting the open file (DigestOpenFile) and starting the program from
// that same open file closes that gap.
//
// OpenProgram opens path for reading, requires a regular file and makes it
// executable where the system needs that (a file fetched over HTTP has no
// execute bit: the owner's is added). Returns 0 with program open, or the
// errno value that explains why not (program is then closed).
int OpenProgram(const std::string& path, File& program);

// Starts the program open in program (from OpenProgram) with no arguments;
// path is its name for argv[0]. A script for a POSIX shell (sh, bash, dash)
// is read by its shell from the open file too, with path as its $0, so that
// it finds the files beside it as when started by path. The caller's working
// directory and environment are kept; the signal mask and the usual signals'
// dispositions are reset to the defaults; the new program gets the standard
// streams and, so that a script's interpreter can read it, the open program
// itself, but nothing else the caller holds open. program stays open in the
// caller. The new process is not waited for and outlives the caller; its id
// goes to *child when child is not null.
//
// Returns 0 when the program was started, otherwise the errno value that
// explains why not (from the start itself too: ENOEXEC, EACCES, ENOENT for
// a script whose interpreter is missing...).
int LaunchOpenedProgram(const File& program, const std::string& path, std::int64_t* child = nullptr);
