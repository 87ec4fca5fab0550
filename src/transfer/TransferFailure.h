#pragma once

#include <optional>
#include <string>

// Why a request, a file or a list failed, as a value: what kind of failure,
// where (the URL without credentials or secret query values), the HTTP status
// when there was one, and the network library's own words. Every request of
// ours ends in one of these or in success; whether it is worth sending again
// is decided here, from the kind, and nowhere else (IsPassing).
enum class FailureKind : int {
    None = 0,
    NameNotResolved,     // the host name does not resolve
    ConnectionRefused,   // nothing listens there, or the host is unreachable
    TimedOut,            // the connection or the answer took too long, or stalled
    ConnectionReset,     // the connection broke before or in the middle of the answer
    TlsUnknownAuthority, // the certificate is not signed by an authority we trust
    TlsOtherHost,        // the certificate is for another host name
    TlsExpired,          // the certificate has expired (or is not yet valid)
    TlsFailed,           // another TLS failure (handshake, protocol)
    HttpStatus,          // an error status (see status)
    BadAnswer,           // an answer that breaks the rules: a wrong range, an
                         // encoded body, a redirect that cannot be followed
    ShortBody,           // a body that ended before its announced length
    DigestMismatch,      // the bytes are not the listed ones
    DiskFull,            // the disk took no more
    Permission,          // the file or folder may not be written
    ListRefused,         // a list the run will not use (a bad name, a bad signature)
    TooLarge,            // a body over its cap
};

struct TransferFailure {
    FailureKind kind = FailureKind::None;
    std::string url;    // without credentials or secret query values
    long status = 0;    // the HTTP status, when the failure is one
    std::string detail; // the network library's text, when it said more
    // Retry-After of the answer, in seconds from when it came; none when it
    // had none (or one we could not read).
    std::optional<double> retryAfterSeconds;

    bool Failed() const { return kind != FailureKind::None; }
};

// The one place that decides whether a failure may pass: 408, 425, 429, 500,
// 502, 503 and 504, resets, time-outs, refused connections and names that do
// not resolve (a resolver that hiccups) are; other statuses (401, 403, 404,
// 410...), TLS failures and everything of our own side are not.
bool IsPassing(const TransferFailure& failure);
// A passing failure that says the server is busy (429, 503): the next mirror
// is asked first.
bool IsBusy(const TransferFailure& failure);

// The kind's stable name, as the console client's --json and the README give
// it: "name-not-resolved", "http-status"...
const char* FailureKindName(FailureKind kind);

// The cause in a few words, for a console line or the log: "HTTP 404 Not
// Found", "connection refused", "TLS: certificate of an unknown authority".
std::string FailureCauseText(const TransferFailure& failure);

// The reason phrase of a status we know ("Not Found"), or "".
const char* StatusPhrase(long status);

// url without its user and password, and with the values of query
// parameters that look secret (token, key, signature, password, auth,
// credential...) replaced by "***". Any text that is not a URL comes back
// unchanged except for the same treatment of what looks like one.
std::string UrlWithoutSecrets(const std::string& url);
