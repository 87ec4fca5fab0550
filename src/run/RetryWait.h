#pragma once

#include <string>

#include "run/RunContext.h"
#include "transfer/TransferFailure.h"

// Waits out seconds before a request that failed in passing goes again,
// on the calling thread: the observer is told once, and the status line
// counts the seconds down ("服务器繁忙, N 秒后重试"); afterText is put back
// when the wait is over.
void WaitBeforeRetry(const RunContext& run, const TransferFailure& failure, double seconds,
                     const std::string& afterText);

// The status line's text with whole seconds left (rounded up).
std::string RetryWaitText(double secondsLeft);
// True for a text RetryWaitText made.
bool IsRetryWaitText(const std::string& text);

// "URL: cause", with curl's words in brackets where they say more than the
// kind: the line a console shows for a failure.
std::string FailureLine(const TransferFailure& failure);
