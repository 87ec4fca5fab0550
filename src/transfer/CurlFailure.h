#pragma once

#include <string>

#include "transfer/TransferFailure.h"

// The failure of a request that curl ended with code (a CURLcode, not
// CURLE_OK) on easy (a CURL*), with the text curl left in errorText (its
// error buffer; may be empty). url as requested; it is stored without
// secrets. Only the transfer layer sees curl's codes.
TransferFailure FailureOfCurl(void* easy, int code, const char* errorText, const std::string& url);

// The failure of an answer with an error status (4xx, 5xx), with its
// Retry-After value when it had one.
TransferFailure FailureOfStatus(long status, const std::string& retryAfter, const std::string& url);
