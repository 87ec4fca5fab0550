#pragma once

#include <string>

#include "run/CheckResult.h"
#include "transfer/TransferFailure.h"

// A list the check will not use, as a failure with its cause, kind
// ListRefused, for the console's cause line, the reason object and the run
// log: url the list's or its signature's (without secrets), detail what
// broke the rule in a few words.

// A line of the list broke a rule (CheckOutcome::ListRefused).
TransferFailure ListRefusalOf(const std::string& url, const CheckRefusal& refusal);
// The lists' signatures do not hold (CheckOutcome::SignatureRefused); fetch:
// what the request of a missing signature met (its status is kept).
TransferFailure SignatureRefusalOf(const std::string& url, SignatureRefusal refusal, const TransferFailure& fetch);
