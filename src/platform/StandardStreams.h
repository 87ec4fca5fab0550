#pragma once

#include <string>

// The process's standard output and standard error, as the console client
// writes them: whole texts, never through a buffer of the C library.
enum class StandardStream { Output, Error };

// Writes every byte of text, retrying short writes and interrupted calls.
// False when a write failed (the stream closed, say). Any thread; texts
// written by different threads are not interleaved within one call only when
// the caller serialises them.
bool WriteToStandardStream(StandardStream stream, const std::string& text);

// Whether the stream is a terminal (so that a line may be redrawn in place).
bool IsTerminal(StandardStream stream);
