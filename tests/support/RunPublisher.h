#pragma once

#include <string>

// Runs build/bin's zorvath-publish with arguments written as for a POSIX
// shell (words split at spaces, '...' quoting, '\'' inside) and returns its
// exit status (-1: it did not exit). Its standard output is dropped; its
// standard error goes to errorsFile, or is dropped when that is empty.
int RunPublisher(const std::string& arguments, const std::string& errorsFile = "");
