/*
 * Puts the request settings shared by the program's curl requests on one easy handle. It starts
 * from a reset so that no option of an earlier request on a reused handle carries over, which
 * means caller-specific options must be set after it.
 */
#include "transfer/CurlRequest.h"

#include <curl/curl.h>

#include "transfer/CurlCertificates.h"
#include "transfer/ProxyEnvironment.h"

void ApplyCurlRequest(void* handle, const std::string& url, const CurlRequestSettings& settings)
{
    CURL* easy = static_cast<CURL*>(handle);
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, settings.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
    // curl ends the transfer when it moves under 1 byte a second for stallSeconds; 0 leaves speed
    // watching off.
    if (settings.stallSeconds > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
    }
    ApplyProxySettings(easy, url, settings.proxy);
    ApplyCertificateSettings(easy);
}
