#include "transfer/UrlToFile.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <strings.h>
#include <thread>

#include <curl/curl.h>

#include "platform/File.h"
#include "transfer/CurlFailure.h"
#include "transfer/CurlGlobal.h"
#include "transfer/CurlRequest.h"
#include "transfer/HttpRequestText.h"
#include "transfer/RequestLog.h"
#include "transfer/RetrySchedule.h"
#include "transfer/UrlPath.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BoundedText {
    std::string& body;
    std::size_t limit; // bytes kept at most
    bool full = false;
};

// One attempt's reading of the answer: the body goes to write with data
// unless the answer is an error status, whose body is dropped.
struct Answer {
    CURL* curl = nullptr;
    curl_write_callback write = nullptr;
    void* data = nullptr;
    std::string retryAfter; // of the last answer's headers
};

// A file written from its start, piece after piece.
struct FileSink {
    File file;
    std::uint64_t offset = 0;
};

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& sink = *static_cast<FileSink*>(target);
    const std::size_t bytes = size * count;
    if (!sink.file.WriteAt(data, bytes, sink.offset))
        return 0;
    sink.offset += bytes;
    return bytes;
}

std::size_t WriteToText(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& text = *static_cast<BoundedText*>(target);
    const std::size_t bytes = size * count;
    const std::size_t room = text.limit - text.body.size();
    const std::size_t taken = std::min(bytes, room);
    try {
        // Grown by doubling, but never past the limit: a list at its cap
        // costs the cap once, not a buffer twice its size beside the copy.
        const std::size_t needed = text.body.size() + taken;
        if (needed > text.body.capacity()) {
            std::size_t grown = std::max(needed, 2 * text.body.capacity());
            if (grown > text.limit / 2)
                grown = text.limit;
            text.body.reserve(grown);
        }
        text.body.append(data, taken);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (bytes > room) {
        text.full = true;
        return 0; // ends the transfer: what was kept is enough to refuse it
    }
    return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& answer = *static_cast<Answer*>(target);
    const std::string line(data, size * count);
    std::string name;
    std::string value;
    if (line.rfind("HTTP/", 0) == 0)
        answer.retryAfter.clear();
    else if (SplitHeaderLine(line, name, value) && strcasecmp(name.c_str(), "Retry-After") == 0)
        answer.retryAfter = value;
    return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& answer = *static_cast<Answer*>(target);
    long status = 0;
    curl_easy_getinfo(answer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300)
        return size * count;
    return answer.write(data, size, count, answer.data);
}

// One GET of url, its body handed to write with data. The curl result;
// failure says why it failed (a status of 300 and above is a failure here).
CURLcode Fetch(const std::string& url, curl_write_callback write, void* data, TransferFailure& failure)
{
    failure = TransferFailure{};
    EnsureCurlGlobal();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        failure.kind = FailureKind::BadAnswer;
        failure.url = UrlWithoutSecrets(url);
        failure.detail = "the network library could not be set up";
        return CURLE_FAILED_INIT;
    }

    // Redirects followed by curl, through the proxy chosen for the listed URL.
    CurlRequestSettings settings;
    settings.followRedirects = true;
    const std::string wire = EncodeUrlPath(url);
    ApplyCurlRequest(curl, wire, settings);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // The list must be fresh, never a cached copy.
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Answer answer{curl, write, data, {}};
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR)
        failure = FailureOfCurl(curl, result, errorText, wire);
    else if (result == CURLE_OK && status >= 300)
        failure = FailureOfStatus(status, answer.retryAfter, wire);
    if (result == CURLE_OK && failure.Failed())
        result = CURLE_HTTP_RETURNED_ERROR;
    if (RequestWriterSet()) {
        RequestRecord record;
        record.url = UrlWithoutSecrets(wire);
        record.status = status;
        curl_off_t bytes = 0;
        if (curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes) == CURLE_OK && bytes > 0)
            record.bytes = static_cast<std::uint64_t>(bytes);
        curl_off_t micros = 0;
        if (curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK)
            record.milliseconds = static_cast<long>(micros / 1000);
        record.newConnection = true;
        record.cause = failure.Failed() ? FailureCauseText(failure) : std::string();
        WriteRequestRecord(record);
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return result;
}

// Runs attempt (one request; true when done with, whatever its result)
// until it is done with or its failure may not pass or the time is up.
template <typename Attempt>
void WithRetries(const ListFetchHooks& hooks, TransferFailure& failure, Attempt attempt)
{
    const RetrySchedule schedule = CurrentRetrySchedule();
    const auto first = Clock::now();
    thread_local std::mt19937_64 random = SeededRandom();
    for (int retry = 0;; ++retry) {
        if (attempt() || !IsPassing(failure))
            break;
        const double wait = RetryWaitSeconds(schedule, retry, failure, random);
        const double spent = std::chrono::duration<double>(Clock::now() - first).count();
        if (spent + wait > schedule.listTotalSeconds)
            break;
        if (hooks.wait)
            hooks.wait(failure, wait);
        else
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    if (hooks.failure != nullptr)
        *hooks.failure = failure;
}

} // namespace

ListFetch UrlToFile(const std::string& url, const std::string& localPath, const ListFetchHooks& hooks)
{
    ListFetch outcome = ListFetch::NetworkFailed;
    TransferFailure failure;
    WithRetries(hooks, failure, [&] {
        FileSink sink{File::CreateForWriting(localPath)};
        if (!sink.file.IsOpen()) {
            failure = TransferFailure{FailureKind::Permission, UrlWithoutSecrets(url), 0, localPath, {}};
            outcome = ListFetch::CannotWrite;
            return true;
        }
        const CURLcode result = Fetch(url, WriteToFile, &sink, failure);
        sink.file.Close();
        if (result == CURLE_OK) {
            outcome = ListFetch::Fetched;
            return true;
        }
        File::Remove(localPath);
        // A body the disk would not take is the folder's fault, not the network's.
        if (result == CURLE_WRITE_ERROR) {
            failure = TransferFailure{FailureKind::DiskFull, UrlWithoutSecrets(url), 0, localPath, {}};
            outcome = ListFetch::CannotWrite;
            return true;
        }
        outcome = ListFetch::NetworkFailed;
        return false;
    });
    return outcome;
}

ListFetch UrlToMemory(const std::string& url, std::size_t maxBytes, std::string& body, const ListFetchHooks& hooks)
{
    ListFetch outcome = ListFetch::NetworkFailed;
    TransferFailure failure;
    WithRetries(hooks, failure, [&] {
        body.clear();
        BoundedText text{body, maxBytes};
        const CURLcode result = Fetch(url, WriteToText, &text, failure);
        if (result == CURLE_OK) {
            outcome = ListFetch::Fetched;
            return true;
        }
        body.clear();
        if (text.full) {
            failure = TransferFailure{FailureKind::TooLarge, UrlWithoutSecrets(url), 0, {}, {}};
            outcome = ListFetch::TooLarge;
            return true;
        }
        outcome = ListFetch::NetworkFailed;
        return false;
    });
    return outcome;
}

ListFetch UrlToText(const std::string& url, std::size_t maxBytes, std::string& body, const ListFetchHooks& hooks)
{
    ListFetch outcome = ListFetch::NetworkFailed;
    TransferFailure failure;
    WithRetries(hooks, failure, [&] {
        body.clear();
        BoundedText text{body, maxBytes + 1};
        const CURLcode result = Fetch(url, WriteToText, &text, failure);
        if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && text.full)) {
            failure = TransferFailure{};
            outcome = ListFetch::Fetched;
            return true;
        }
        body.clear();
        body.shrink_to_fit();
        outcome = ListFetch::NetworkFailed;
        return false;
    });
    return outcome;
}
