/*
 * Drives the three list fetchers, UrlToFile, UrlToMemory and UrlToText, against a local nginx
 * server and a scripted FaultServer, and checks the ListFetch each returns. A file fetch must
 * replace its target whole or leave no file, and a memory fetch must keep a body only up to its
 * byte cap and clear its output otherwise. All three are held to kUserAgent and to at most
 * kMaxRedirects followed redirects. Through ListFetchHooks the tests capture the TransferFailure
 * of the last failure and every wait before a retry, so each cause is matched to its FailureKind,
 * HTTP status and whether it was sent again.
 */
#include "transfer/UrlToFile.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Utf8Path.h"
#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "support/ScopedEnv.h"
#include "support/ShortRetries.h"
#include "support/TempDir.h"
#include "transfer/CurlRequest.h"
#include "transfer/RetrySchedule.h"

namespace fs = std::filesystem;


TEST(url_to_file, fetches_the_body_exactly_and_follows_a_redirect)
{
    NginxServer::Options options;
    // The 302 points back at the list served below, so the second fetch through /moved.txt must
    // end with the very same body.
    options.extraServerConfig = "location = /moved.txt { return 302 /lists/update.txt; }";
    NginxServer server(options);
    std::string body = "1\r\nv1\r\nhttp://x/\r\n";
    // Each line is about 40 bytes, so 2000 of them make a body of roughly 80 KB rather than a few
    // bytes.
    for (int i = 0; i < 2000; ++i)
        body += "file" + std::to_string(i) + ",0123456789abcdef0123456789abcdef\n";
    server.Put("lists/update.txt", body);
    // A folder named beyond any narrow code page but UTF-8: the path reaches
    // the system whole (as UTF-16 on Windows).
    TempDir dir;
    const std::string target = dir.Folder() + "列表/update.txt";
    // The old file is over 200 KB, far longer than the new body, so the exact match below shows
    // the target was replaced, not overwritten in place with old bytes left at its end.
    dir.Write("列表/update.txt", "an older, longer list that must be replaced entirely" + std::string(200000, 'x'));

    ASSERT_EQ(UrlToFile(server.BaseUrl() + "lists/update.txt?t=123", target), ListFetch::Fetched);
    EXPECT_EQ(ReadFileText(PathFromUtf8(target)), body);

    // Removing the target first shows the redirected fetch creates the file and does not depend on
    // one being there.
    fs::remove(PathFromUtf8(target));
    ASSERT_EQ(UrlToFile(server.BaseUrl() + "moved.txt?t=1", target), ListFetch::Fetched);
    EXPECT_EQ(ReadFileText(PathFromUtf8(target)), body);
}

TEST(url_to_file, failures_leave_no_file_behind)
{
    NginxServer server;
    TempDir dir;
    const std::string target = dir.Folder() + "update.txt";
    // Each of these fails before any body arrives, and the loop checks both the result and that
    // the target was never created.
    const std::string failing[] = {
        server.BaseUrl() + "lists/missing.txt?t=1",                                   // 404
        "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/update.txt?t=1", // nobody listens
        "?t=1",                                                                      // empty configured URL
        "file:///etc/hostname",                                                      // not http
    };
    for (const std::string& url : failing) {
        EXPECT_EQ(UrlToFile(url, target), ListFetch::NetworkFailed) << url;
        EXPECT_FALSE(fs::exists(target)) << url;
    }
    server.Put("ok.txt", "ok");
    // A folder that cannot take the list is not the network's fault.
    EXPECT_EQ(UrlToFile(server.BaseUrl() + "ok.txt", dir.Folder() + "no/such/folder/x.txt"), ListFetch::CannotWrite);
}

// The byte cap of a fetch into memory: a body of exactly the cap is kept
// whole, one byte more is refused and nothing is handed back.
TEST(url_to_memory, keeps_a_body_up_to_the_cap_and_refuses_a_longer_one)
{
    NginxServer server;
    // Cases sit at 0, exactly 4096, 4097 and 1 MiB, around this cap.
    constexpr std::size_t cap = 4096;
    struct Case {
        const char* name;
        std::size_t size;
        ListFetch expected;
    };
    const Case cases[] = {
        {"empty", 0, ListFetch::Fetched},
        {"exactly_the_cap", cap, ListFetch::Fetched},
        {"one_byte_over", cap + 1, ListFetch::TooLarge},
        {"far_over", 1 << 20, ListFetch::TooLarge},
    };
    for (const Case& c : cases) {
        std::string served(c.size, 's');
        // Every 61st byte becomes a letter, e.g. index 61 gives 'a' + 9 = 'j', so a body cut short
        // or shifted would not compare equal.
        for (std::size_t i = 0; i < served.size(); i += 61)
            served[i] = static_cast<char>('a' + i % 26);
        server.Put(std::string(c.name) + ".minisig", served);
        // The output starts non-empty to show it is overwritten: with the served bytes on Fetched,
        // emptied on every other result.
        std::string body = "left from before";
        EXPECT_EQ(UrlToMemory(server.BaseUrl() + c.name + ".minisig?t=1", cap, body), c.expected) << c.name;
        EXPECT_EQ(body, c.expected == ListFetch::Fetched ? served : std::string()) << c.name;
    }
    std::string body = "left from before";
    // A missing file answers 404, and the same emptying of the output holds for a network failure.
    EXPECT_EQ(UrlToMemory(server.BaseUrl() + "missing.minisig", cap, body), ListFetch::NetworkFailed);
    EXPECT_EQ(body, "");
}

// The list fetches go out as the engine's requests do: our User-Agent, and
// at most kMaxRedirects redirects followed.
TEST(url_to_file, list_requests_speak_as_the_engine_does)
{
    // One 302 reply is reused for every hop; only its Location changes on each pass.
    FaultReply moved;
    moved.status = 302;
    moved.body = std::string("moved");
    TempDir dir;
    const std::string target = dir.Folder() + "update.txt";
    using Fetch = std::function<ListFetch(const std::string& url)>;
    const std::vector<std::pair<const char*, Fetch>> fetches = {
        {"to file", [&](const std::string& url) { return UrlToFile(url, target); }},
        {"to memory", [](const std::string& url) { std::string body; return UrlToMemory(url, 4096, body); }},
        {"to text", [](const std::string& url) { std::string body; return UrlToText(url, 4096, body); }},
    };
    for (const auto& [name, fetch] : fetches) {
        SCOPED_TRACE(name);
        // Exactly kMaxRedirects hops must still end at the body; one hop more must fail.
        for (const int hops : {kMaxRedirects, kMaxRedirects + 1}) {
            FaultServer server;
            server.SetBody("1\nv1\n");
            std::vector<FaultReply> script;
            for (int i = 0; i < hops; ++i) {
                moved.extraHeaders = {"Location: /hop" + std::to_string(i + 1)};
                script.push_back(moved);
            }
            // A default reply after the redirects serves the body set above.
            script.push_back(FaultReply {});
            server.SetScript(script);
            EXPECT_EQ(fetch(server.BaseUrl() + "lists/update.txt"),
                      hops <= kMaxRedirects ? ListFetch::Fetched : ListFetch::NetworkFailed)
                << hops;
            const auto requests = server.Requests();
            // With kMaxRedirects + 1 hops the script holds kMaxRedirects + 2 replies, but the last
            // Location is never requested, so kMaxRedirects + 1 requests arrive.
            EXPECT_EQ(requests.size(), static_cast<std::size_t>(std::min(hops, kMaxRedirects) + 1)) << hops;
            // Each redirect hop, not only the first request, must carry kUserAgent.
            for (const auto& request : requests)
                EXPECT_EQ(request.Header("User-Agent"), kUserAgent);
        }
    }
}

// Every cause a list fetch can meet, from the server or the way to it: the
// kind it is told as, the status, and whether it was sent again until it
// passed.
TEST(url_to_file, list_failures_carry_their_cause_and_passing_ones_are_retried)
{
    // https where the host's tools make a certificate (not under Wine).
    NginxServer::Options tlsOptions;
    tlsOptions.tls = true;
    std::optional<NginxServer> tls;
    // The TLS server is optional; the cases that need it are added only when it exists.
    if (NginxServer::ServesTls()) {
        tls.emplace(tlsOptions);
        tls->Put("update.txt", "list");
    }
    NginxServer plain;
    // An HTTP date two seconds from when it is sent.
    const auto dateFromNow = [] {
        const auto when = std::chrono::system_clock::now() + std::chrono::seconds(2);
        const std::time_t whenTime = std::chrono::system_clock::to_time_t(when);
        char httpDate[64];
        std::strftime(httpDate, sizeof httpDate, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&whenTime));
        return std::string(httpDate);
    };

    struct Case {
        const char* label;
        std::string url; // empty: a fault server of its own, following script
        std::vector<FaultReply> script;
        bool trustTls;
        ListFetch result;
        FailureKind kind; // of the last failure; None when fetched
        long status;
        bool waited;          // sent again after a wait
        std::size_t requests; // the fault server's
    };
    FaultReply reset;
    // A Content-Length of 100 with closeAfter of 3 is the reply the case label calls a reset
    // mid-body.
    reset.closeAfter = 3;
    reset.contentLength = "100";
    // The 503 asks for two seconds, which the checks below hold the wait to.
    FaultReply busy{503};
    busy.extraHeaders = {"Retry-After: 2"};
    FaultReply tooMany{429};
    // Cases with a URL of their own never touch the fault server, so their request count is not
    // checked.
    std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/update.txt", {}, false,
         ListFetch::NetworkFailed, FailureKind::ConnectionRefused, 0, true, 0},
        {"unknown host", "http://no-such-host.invalid/update.txt", {}, false, ListFetch::NetworkFailed,
         FailureKind::NameNotResolved, 0, false, 0},
        {"list 404", plain.BaseUrl() + "missing.txt", {}, false, ListFetch::NetworkFailed, FailureKind::HttpStatus, 404,
         false, 0},
        {"403", "", {FaultReply{403}}, false, ListFetch::NetworkFailed, FailureKind::HttpStatus, 403, false, 1},
        {"500 then 200", "", {FaultReply{500}, FaultReply{}}, false, ListFetch::Fetched, FailureKind::None, 0, true, 2},
        {"503 Retry-After 2 then 200", "", {busy, FaultReply{}}, false, ListFetch::Fetched, FailureKind::None, 0, true,
         2},
        {"429 with a date", "", {tooMany, FaultReply{}}, false, ListFetch::Fetched, FailureKind::None, 0, true, 2},
        {"reset mid-body then 200", "", {reset, FaultReply{}}, false, ListFetch::Fetched, FailureKind::None, 0, true, 2},
    };
    if (tls) {
        const std::string tlsPort = tls->BaseUrl().substr(tls->BaseUrl().rfind(':'));
        cases.insert(cases.begin(), {
            {"unknown authority", tls->BaseUrl() + "update.txt", {}, false, ListFetch::NetworkFailed,
             FailureKind::TlsUnknownAuthority, 0, false, 0},
            // The certificate names 127.0.0.1 as four bytes, not as this IPv6 address.
            {"other host", "https://[::ffff:127.0.0.1]" + tlsPort + "update.txt", {}, true,
             ListFetch::NetworkFailed, FailureKind::TlsOtherHost, 0, false, 0},
        });
    }
    for (const Case& c : cases) {
        // Only the other-host case trusts the server's certificate, so its failure can come from
        // the name alone; every other case runs with the variable empty, restored when the
        // iteration ends.
        ScopedEnv bundle("CURL_CA_BUNDLE", c.trustTls ? tls->CertificateFile() : std::string());
        FaultServer faults;
        faults.SetBody("list body");
        std::vector<FaultReply> script = c.script;
        // The date is made now, just before sending, because the waits of earlier cases would
        // otherwise have used up its two seconds.
        if (!script.empty() && script[0].status == 429)
            script[0].extraHeaders = {"Retry-After: " + dateFromNow()};
        faults.SetScript(script);
        std::vector<double> waits;
        TransferFailure failure;
        ListFetchHooks hooks;
        hooks.failure = &failure;
        // The hook records each wait and really sleeps it, so the retry follows the wait and the
        // elapsed time below includes it.
        hooks.wait = [&](const TransferFailure&, double seconds) {
            waits.push_back(seconds);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        };
        std::string body;
        const auto started = std::chrono::steady_clock::now();
        // A cap of 1000 bytes is ample for "list body".
        EXPECT_EQ(UrlToText(c.url.empty() ? faults.BaseUrl() + "update.txt" : c.url, 1000, body, hooks), c.result)
            << c.label;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(failure.kind, c.kind) << c.label << ": " << FailureKindName(failure.kind) << " " << failure.detail;
        EXPECT_EQ(failure.status, c.status) << c.label;
        if (c.kind != FailureKind::None) {
            EXPECT_FALSE(failure.url.empty()) << c.label;
        }
        if (c.url.empty()) {
            EXPECT_EQ(faults.Requests().size(), c.requests) << c.label;
        }
        if (c.result == ListFetch::Fetched) {
            EXPECT_EQ(body, "list body") << c.label;
        }
        // A host name that does not resolve may take the whole resolver
        // time-out where there is no name service: it is not waited for then.
        if (c.kind != FailureKind::NameNotResolved) {
            EXPECT_EQ(!waits.empty(), c.waited) << c.label;
        }
        // The 503 case must wait at least the two seconds the server asked for, and the measured
        // time confirms the sleep took place.
        if (c.script.size() > 1 && c.script[0].status == 503) {
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_GE(waits[0], 2.0); // the server's word is kept
            EXPECT_GE(took, 2.0);
        }
        // Only 0.5 s is required here because the date is cut to whole seconds and time passes
        // between making and reading it.
        if (c.script.size() > 1 && c.script[0].status == 429) {
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_GE(waits[0], 0.5);
        }
    }
}

TEST(url_to_file, credentials_and_secrets_stay_out_of_the_failure)
{
    FaultServer faults;
    faults.SetScript({FaultReply{404}});
    const std::string url = "http://player:hunter2@" + faults.BaseUrl().substr(7) + "update.txt?token=s3cret&t=1";
    TransferFailure failure;
    ListFetchHooks hooks;
    hooks.failure = &failure;
    std::string body;
    EXPECT_EQ(UrlToText(url, 100, body, hooks), ListFetch::NetworkFailed);
    EXPECT_EQ(failure.status, 404);
    // The reported URL must lose the user-info and the query values yet still name the file asked
    // for.
    EXPECT_EQ(failure.url.find("hunter2"), std::string::npos) << failure.url;
    EXPECT_EQ(failure.url.find("s3cret"), std::string::npos) << failure.url;
    EXPECT_NE(failure.url.find("update.txt"), std::string::npos) << failure.url;
}
