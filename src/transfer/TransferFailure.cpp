/*
 * Turns a TransferFailure into decisions and text. IsPassing and IsBusy decide whether a failure
 * may be retried, or whether the next mirror should be asked first. FailureKindName and
 * FailureCauseText give the failure's stable name and a short cause, and UrlWithoutSecrets masks a
 * URL before it is kept or shown. The functions share no state: FailureCauseText takes its phrases
 * from StatusPhrase, and UrlWithoutSecrets uses Lower and SecretName to judge each query name.
 */
#include "transfer/TransferFailure.h"

#include <algorithm>
#include <array>
#include <cctype>

// The kind decides first, and only an HttpStatus failure looks at status, so a status set on any
// other kind is ignored. None, every TLS kind, BadAnswer, DigestMismatch, DiskFull, Permission,
// ListRefused and TooLarge all fall to a default and give false.
bool IsPassing(const TransferFailure& failure)
{
    switch (failure.kind) {
    case FailureKind::NameNotResolved:
    case FailureKind::ConnectionRefused:
    case FailureKind::TimedOut:
    case FailureKind::ConnectionReset:
    case FailureKind::ShortBody:
        return true;
    case FailureKind::HttpStatus:
        switch (failure.status) {
        case 408:
        case 425:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

// Both statuses are also passing in IsPassing, so a busy failure is always a passing one.
bool IsBusy(const TransferFailure& failure)
{
    return failure.kind == FailureKind::HttpStatus && (failure.status == 429 || failure.status == 503);
}

const char* FailureKindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::None: return "none";
    case FailureKind::NameNotResolved: return "name-not-resolved";
    case FailureKind::ConnectionRefused: return "connection-refused";
    case FailureKind::TimedOut: return "timed-out";
    case FailureKind::ConnectionReset: return "connection-reset";
    case FailureKind::TlsUnknownAuthority: return "tls-unknown-authority";
    case FailureKind::TlsOtherHost: return "tls-other-host";
    case FailureKind::TlsExpired: return "tls-expired";
    case FailureKind::TlsFailed: return "tls-failed";
    case FailureKind::HttpStatus: return "http-status";
    case FailureKind::BadAnswer: return "bad-answer";
    case FailureKind::ShortBody: return "short-body";
    case FailureKind::DigestMismatch: return "digest-mismatch";
    case FailureKind::DiskFull: return "disk-full";
    case FailureKind::Permission: return "permission";
    case FailureKind::ListRefused: return "list-refused";
    case FailureKind::TooLarge: return "too-large";
    }
    // Reached only for a value outside the enumerators, such as a cast integer, which then reads
    // as none.
    return "none";
}

// An unknown status gives an empty string, never null, so a caller can test the first character,
// as FailureCauseText does.
const char* StatusPhrase(long status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 425: return "Too Early";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

std::string FailureCauseText(const TransferFailure& failure)
{
    switch (failure.kind) {
    case FailureKind::None: return "no failure";
    case FailureKind::NameNotResolved: return "host name not resolved";
    case FailureKind::ConnectionRefused: return "connection refused";
    case FailureKind::TimedOut: return "timed out";
    case FailureKind::ConnectionReset: return "connection reset";
    case FailureKind::TlsUnknownAuthority: return "TLS: certificate of an unknown authority";
    case FailureKind::TlsOtherHost: return "TLS: certificate for another host";
    case FailureKind::TlsExpired: return "TLS: certificate expired";
    case FailureKind::TlsFailed: return "TLS: handshake failed";
    case FailureKind::HttpStatus: {
        // HTTP 404 becomes "HTTP 404 Not Found", while a status StatusPhrase does not know, such
        // as 418, stays "HTTP 418" with no trailing space.
        std::string text = "HTTP " + std::to_string(failure.status);
        if (const char* phrase = StatusPhrase(failure.status); *phrase != '\0')
            text += std::string(" ") + phrase;
        return text;
    }
    case FailureKind::BadAnswer: return "answer breaks the rules";
    case FailureKind::ShortBody: return "body shorter than announced";
    case FailureKind::DigestMismatch: return "digest mismatch";
    case FailureKind::DiskFull: return "disk full";
    case FailureKind::Permission: return "permission denied";
    case FailureKind::ListRefused: return "list refused";
    case FailureKind::TooLarge: return "answer too large";
    }
    // Only a kind outside the enumerators gets here.
    return "failed";
}

namespace {

std::string Lower(std::string text)
{
    // Each char passes through unsigned char because std::tolower needs a value that fits in
    // unsigned char or EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool SecretName(const std::string& name)
{
    static constexpr std::array<const char*, 9> Marks = {"token", "key",  "sig",    "secret", "pass",
                                                         "auth",  "cred", "session", "code"};
    // The match ignores case and works on substrings, so "apiKey", "SIGNATURE" and "password"
    // match, and so does any name that merely contains a mark, such as "monkey" or "zipcode".
    const std::string lower = Lower(name);
    return std::any_of(Marks.begin(), Marks.end(),
                       [&](const char* mark) { return lower.find(mark) != std::string::npos; });
}

} // namespace

std::string UrlWithoutSecrets(const std::string& url)
{
    std::string out = url;
    // The authority runs from after "scheme://" to the next '/', '?' or '#'.
    if (const auto scheme = out.find("://"); scheme != std::string::npos) {
        const auto from = scheme + 3;
        // end is where the authority stops; with no '/', '?' or '#' after the host it is the
        // string's size.
        const auto end = std::min(out.find_first_of("/?#", from), out.size());
        if (const auto at = out.rfind('@', end - 1); at != std::string::npos && at >= from && at < end)
            out.erase(from, at + 1 - from);
    }
    // Only the first '?' starts the query; any later one is part of a value.
    const auto query = out.find('?');
    if (query == std::string::npos)
        return out;
    // fragment is where the query stops: at the '#' after it, or at the size when there is none.
    // The fragment is copied back unchanged at the end.
    const auto fragment = std::min(out.find('#', query), out.size());
    std::string rebuilt = out.substr(0, query + 1);
    std::size_t from = query + 1;
    // The <= lets the last pair, which ends at fragment, be handled, and from moves past end each
    // turn. "a?" still runs once, with an empty pair.
    while (from <= fragment) {
        const auto end = std::min(out.find('&', from), fragment);
        const std::string pair = out.substr(from, end - from);
        const auto equals = pair.find('=');
        // A pair without '=' is kept whole even when its name looks secret, and only the value is
        // masked, so "?token=abc&page=2" becomes "?token=***&page=2".
        if (equals != std::string::npos && SecretName(pair.substr(0, equals)))
            rebuilt += pair.substr(0, equals + 1) + "***";
        else
            rebuilt += pair;
        // '&' is written back only between pairs, so empty pairs such as those in "a&&b" stay as
        // they were.
        if (end < fragment)
            rebuilt += '&';
        from = end + 1;
    }
    rebuilt += out.substr(fragment);
    return rebuilt;
}
