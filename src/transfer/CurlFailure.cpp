#include "transfer/CurlFailure.h"

#include <chrono>

#include <curl/curl.h>

#include "transfer/RetrySchedule.h"

namespace {

bool Mentions(const std::string& text, const char* words)
{
    return text.find(words) != std::string::npos;
}

// A certificate that failed verification: by the verifier's result where
// the TLS library gives one (OpenSSL's X509_V_ERR_* values), else by
// curl's text.
FailureKind CertificateKind(CURL* easy, const std::string& text)
{
    long verify = 0;
    if (easy != nullptr && curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK) {
        switch (verify) {
        case 9:  // certificate not yet valid
        case 10: // certificate has expired
            return FailureKind::TlsExpired;
        case 2:  // unable to get issuer certificate
        case 18: // self-signed certificate
        case 19: // self-signed certificate in the chain
        case 20: // unable to get local issuer certificate
        case 21: // unable to verify the first certificate
            return FailureKind::TlsUnknownAuthority;
        case 62: // host name mismatch
            return FailureKind::TlsOtherHost;
        default:
            break;
        }
    }
    if (Mentions(text, "expired") || Mentions(text, "not yet valid"))
        return FailureKind::TlsExpired;
    if (Mentions(text, "subject name") || Mentions(text, "does not match") || Mentions(text, "hostname"))
        return FailureKind::TlsOtherHost;
    if (Mentions(text, "issuer") || Mentions(text, "self-signed") || Mentions(text, "self signed") ||
        Mentions(text, "CA cert"))
        return FailureKind::TlsUnknownAuthority;
    return FailureKind::TlsFailed;
}

FailureKind KindOf(CURL* easy, CURLcode code, const std::string& text)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FailureKind::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return FailureKind::ConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT:
        // Where no name service answers, an unresolvable name times out.
        return Mentions(text, "Resolving timed out") ? FailureKind::NameNotResolved : FailureKind::TimedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return FailureKind::ConnectionReset;
    case CURLE_PEER_FAILED_VERIFICATION:
        return CertificateKind(easy, text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        // A handshake refused because of the certificate says so in the text.
        return CertificateKind(easy, text) == FailureKind::TlsFailed ? FailureKind::TlsFailed
                                                                     : CertificateKind(easy, text);
    case CURLE_FILESIZE_EXCEEDED:
        return FailureKind::TooLarge;
    default:
        return FailureKind::BadAnswer;
    }
}

} // namespace

TransferFailure FailureOfCurl(void* easy, int code, const char* errorText, const std::string& url)
{
    const auto curlCode = static_cast<CURLcode>(code);
    TransferFailure failure;
    failure.url = UrlWithoutSecrets(url);
    failure.detail = errorText != nullptr && *errorText != '\0' ? errorText : curl_easy_strerror(curlCode);
    // curl ends its texts with a line end now and then.
    while (!failure.detail.empty() && (failure.detail.back() == '\n' || failure.detail.back() == '\r'))
        failure.detail.pop_back();
    // The detail may repeat the URL curl was given.
    failure.detail = UrlWithoutSecrets(failure.detail);
    failure.kind = KindOf(static_cast<CURL*>(easy), curlCode, failure.detail);
    return failure;
}

TransferFailure FailureOfStatus(long status, const std::string& retryAfter, const std::string& url)
{
    TransferFailure failure;
    failure.kind = FailureKind::HttpStatus;
    failure.status = status;
    failure.url = UrlWithoutSecrets(url);
    if (!retryAfter.empty())
        failure.retryAfterSeconds = ParseRetryAfter(retryAfter, std::chrono::system_clock::now());
    return failure;
}
