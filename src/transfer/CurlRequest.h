#pragma once

#include <string>

// The curl set-up every request of ours carries, written once for the
// engine's jobs and the list fetches alike: http and https only, our
// User-Agent, the redirect limit, the connect time-out and stall limit, the
// proxy and the certificate authority the user chose.

// Redirects followed at most, by the engine hop by hop and by curl for the
// list fetches: the request after the last one allowed fails.
inline constexpr int kMaxRedirects = 5;
inline constexpr const char* kUserAgent = "Zorvath Downloader";

struct CurlRequestSettings {
    long connectTimeoutMs = 5000;
    // Less than one byte a second for this long ends the request; 0: curl
    // does not watch the speed (the caller does).
    long stallSeconds = 30;
    // "http://host:port" for every request; empty: ProxyForUrl of the
    // environment, for the URL given.
    std::string proxy;
    // curl follows redirects itself (up to kMaxRedirects, the proxy chosen
    // for the first URL kept); false: the caller follows them.
    bool followRedirects = false;
};

// Resets the easy handle (void* = CURL*) and sets the request above for url
// (as it goes on the wire) as a GET. Callbacks, headers and whatever else is
// the caller's own come after. Any thread, on a handle that thread owns.
void ApplyCurlRequest(void* easy, const std::string& url, const CurlRequestSettings& settings);
