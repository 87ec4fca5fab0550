/*
 * Tests TransferEngine from end to end against a local nginx (NginxServer), a server that answers
 * from a script (FaultServer) and a proxy that counts connections (LatencyProxy). Each test queues
 * jobs with Add, each tied to a sink, runs them, and then checks what the sinks were told: begins,
 * bytes at their offsets, end state, and fault or failure. MemorySink also checks the order of
 * sink calls as they happen, so a misordered call fails the test even when the bytes come out
 * right. Other tests cover size queries (QuerySizes), stopping, retries, multipart ranges and
 * HTTP/2.
 */
#include "transfer/TransferEngine.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ShortRetries.h"
#include "support/FaultServer.h"
#include "support/LatencyProxy.h"
#include "support/NginxServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "transfer/CurlRequest.h"

namespace {

using Begin = std::pair<std::uint64_t, std::uint64_t>;

// Keeps a job's bytes in memory at the offsets the engine names (an image
// of the file) and what the engine said about it. Stops the job (returns
// false) once stopAfterBytes have come, when set.
class MemorySink : public ITransferSink {
public:
    // Each begin is recorded and next moves to startOffset, so the blocks that follow must start
    // from there.
    void OnBegin(std::uint64_t total, std::uint64_t startOffset) override
    {
        EXPECT_FALSE(ended) << "begin after end";
        begins.emplace_back(total, startOffset);
        // The whole file again; a closed range is never answered so.
        if (startOffset == 0 && !closedRange)
            bytes.clear();
        next = startOffset;
    }
    bool OnBlock(std::uint64_t offset, const char* data, std::size_t size) override
    {
        EXPECT_FALSE(ended) << "block after end";
        // Blocks are allowed only after exactly one begin. So every test using this sink also
        // checks that the engine never tells a job's begin twice, even when it starts the file
        // over.
        EXPECT_EQ(begins.size(), 1u) << "block without one begin";
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, TransferEngineBlockSize);
        EXPECT_EQ(offset, next) << "a block not right after the one before";
        next = offset + size;
        // The image grows to the end of each block. Bytes before a resumed offset stay as the test
        // seeded them.
        if (bytes.size() < offset + size)
            bytes.resize(offset + size);
        bytes.replace(offset, size, data, size);
        received += size;
        ++blocks;
        // Once stopAfterBytes is set, the block that reaches or passes it returns false, which
        // asks the engine to stop the job.
        return !(stopAfterBytes && received >= *stopAfterBytes);
    }
    void OnEnd(DownloadState state) override
    {
        EXPECT_FALSE(ended) << "ended twice";
        // A fault must have been told before the end, and only when the end is DownloadNetError.
        EXPECT_EQ(fault.has_value(), state == DownloadNetError) << "a fault comes with a network failure only";
        ended = true;
        result = state;
    }
    void OnFault(TransferFault what) override
    {
        EXPECT_FALSE(ended) << "fault after end";
        EXPECT_FALSE(fault.has_value()) << "fault told twice";
        fault = what;
    }

    // Set by tests that ask for a closed range, so that a begin at offset 0 keeps the seeded image
    // instead of clearing it.
    bool closedRange = false;
    std::optional<std::size_t> stopAfterBytes;
    std::vector<Begin> begins;
    std::string bytes;
    std::uint64_t next = 0;
    std::size_t received = 0;
    int blocks = 0;
    bool ended = false;
    // Starts at a value no passing job ends with, so a job whose end never came cannot pass as
    // DownloadOk.
    DownloadState result = DownloadFileError;
    std::optional<TransferFault> fault;
};

// A job's bytes into a file on disk, each block written at its offset; the
// bytes present are dropped when the whole file comes again.
class FileSink : public ITransferSink {
public:
    explicit FileSink(std::string path) : m_path(std::move(path)) {}
    // Gives 0 when the file is absent, so the result serves directly as a new job's start offset.
    std::uint64_t Length() const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(m_path, error);
        return error ? 0 : size;
    }
    void OnBegin(std::uint64_t, std::uint64_t startOffset) override
    {
        // A begin at 0 empties the file, so that no old bytes remain past the new data. The file
        // must already exist, because an in and out open does not create it.
        if (startOffset == 0)
            std::filesystem::resize_file(m_path, 0);
        m_file.open(m_path, std::ios::binary | std::ios::in | std::ios::out);
    }
    bool OnBlock(std::uint64_t offset, const char* data, std::size_t size) override
    {
        // Each block is written at its own offset, so a resume that starts at the file's length
        // appends.
        m_file.seekp(static_cast<std::streamoff>(offset));
        m_file.write(data, static_cast<std::streamsize>(size));
        // A stream error, or a false from written, stops the job.
        return m_file.good() && (!written || written(size));
    }
    void OnEnd(DownloadState state) override
    {
        m_file.close();
        result = state;
    }

    std::function<bool(std::size_t)> written; // after each block; false stops
    DownloadState result = DownloadFileError;

private:
    std::string m_path;
    std::fstream m_file;
};

TransferEngineOptions WithConnections(int connections)
{
    TransferEngineOptions options;
    options.connections = connections;
    return options;
}

// Small files of varied sizes under names f0.bin, f1.bin, ...; returns their contents.
std::vector<std::string> PutSmallFiles(const NginxServer& server, int count)
{
    std::vector<std::string> contents;
    for (int i = 0; i < count; ++i) {
        // Sizes are 1000 plus (i times 397) modulo 11000, and each i is also the seed. For example
        // i = 0 gives 1000, i = 1 gives 1397, and i = 28 gives 1000 + 11116 % 11000 = 1116.
        contents.push_back(RandomBytes(1000 + static_cast<std::size_t>(i) * 397 % 11000, static_cast<unsigned>(i)));
        server.Put("f" + std::to_string(i) + ".bin", contents.back());
    }
    return contents;
}

std::vector<std::string> RequestLines(const FaultServer& server)
{
    std::vector<std::string> lines;
    for (const auto& request : server.Requests())
        lines.push_back(request.requestLine);
    return lines;
}

TEST(TransferEngine, fetches_files_of_several_sizes_in_parallel_byte_exact)
{
    NginxServer server;
    // Sizes include an empty file, a one-byte file, and values on either side of 524288.
    const std::vector<std::size_t> sizes = {0, 1, 4096, 524287, 524288, 524289, 3 * 524288 + 17, 5'000'000};
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        contents.push_back(RandomBytes(sizes[i], static_cast<unsigned>(i + 1)));
        server.Put("dir/\xE5\x9C\xB0\xE5\x9B\xBE/file " + std::to_string(i) + ".bin", contents.back());
    }
    TransferEngine engine(WithConnections(4));
    ASSERT_TRUE(engine.IsOpen());
    std::vector<MemorySink> sinks(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        engine.Add({server.BaseUrl() + "dir\\\xE5\x9C\xB0\xE5\x9B\xBE\\file " + std::to_string(i) + ".bin"}, sinks[i]);
    engine.Run();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The block count is the size divided by the block size, rounded up: size 0 has no blocks
        // and size 1 has one.
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(sinks[i].result, DownloadOk);
        // Each file gets one begin at offset 0 with its full size, the empty file included.
        EXPECT_EQ(sinks[i].begins, (std::vector<Begin> {{sizes[i], 0}}));
        EXPECT_TRUE(sinks[i].bytes == contents[i]) << "body differs";
        // Whole blocks but the last.
        EXPECT_EQ(sinks[i].blocks, static_cast<int>((sizes[i] + TransferEngineBlockSize - 1) / TransferEngineBlockSize));
    }
}

TEST(TransferEngine, reuses_connections_for_many_small_files)
{
    NginxServer server;
    const auto contents = PutSmallFiles(server, 60);
    // The proxy sees every connection the engine opens, so its count must equal the engine's own
    // connectionsOpened.
    LatencyProxy proxy(1);
    auto options = WithConnections(2);
    options.proxy = proxy.Url();
    TransferEngine engine(options);
    std::vector<MemorySink> sinks(contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i)
        engine.Add({server.BaseUrl() + "f" + std::to_string(i) + ".bin"}, sinks[i]);
    engine.Run();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(sinks[i].result, DownloadOk) << i;
        EXPECT_TRUE(sinks[i].bytes == contents[i]) << i;
    }
    // Sixty files over at most two connections can only mean that connections were reused.
    EXPECT_LE(proxy.Connections(), 2u);
    EXPECT_GE(proxy.Connections(), 1u);
    EXPECT_EQ(engine.Stats().connectionsOpened, proxy.Connections());
}

TEST(TransferEngine, one_connection_runs_jobs_one_at_a_time_in_the_order_added)
{
    FaultServer server;
    server.SetBody(RandomBytes(3000));
    // With one connection the server must see n0 to n7 in exactly the order they were added.
    TransferEngine engine(WithConnections(1));
    std::vector<MemorySink> sinks(8);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        engine.Add({server.BaseUrl() + "n" + std::to_string(i)}, sinks[i]);
        expected.push_back("GET /n" + std::to_string(i) + " HTTP/1.1");
    }
    engine.Run();
    EXPECT_EQ(RequestLines(server), expected);
    for (const auto& sink : sinks)
        EXPECT_EQ(sink.result, DownloadOk);
}

TEST(TransferEngine, sends_the_file_request_headers_in_their_order)
{
    struct Case {
        const char* name;
        std::uint64_t start;
        std::optional<std::uint64_t> last;
        std::vector<std::string> headers; // ours, in order, between the fixed ones curl adds
    };
    // The expected header order is these three, then any Range, then the client three. Host and
    // User-Agent are removed from the request before comparing.
    const std::vector<std::string> accept = {"Accept: */*", "Accept-Language: zh-cn", "Content-Type: multipart/form-data;"};
    const std::vector<std::string> client = {"UA-CPU: x86", "Accept-Encoding: identity", "Cache-Control: no-cache"};
    auto with = [&](std::vector<std::string> middle) {
        auto all = accept;
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), client.begin(), client.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"fresh file", 0, std::nullopt, with({})},
        {"resumed file", 1234, std::nullopt, with({"Range: bytes=1234-"})},
        {"closed range", 1000, 1999, with({"Range: bytes=1000-1999"})},
        {"closed range from the start", 0, 99, with({"Range: bytes=0-99"})},
    };
    for (const auto& c : cases) {
        FaultServer server;
        server.SetBody(RandomBytes(5000));
        TransferEngine engine;
        MemorySink sink;
        sink.closedRange = c.last.has_value();
        // The fields, in order, are url, start offset, known size, body in hand (none), and last
        // byte. A last byte turns the open Range into a closed one.
        engine.Add({server.BaseUrl() + "a b\\f.bin", c.start, 5000, nullptr, c.last}, sink);
        engine.Run();
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        // The backslash and space in the URL go out as a slash and %20.
        EXPECT_EQ(requests[0].requestLine, "GET /a%20b/f.bin HTTP/1.1") << c.name;
        EXPECT_EQ(requests[0].Header("User-Agent"), kUserAgent) << c.name;
        std::vector<std::string> ours;
        for (const auto& line : requests[0].headers) {
            const auto name = line.substr(0, line.find(':'));
            if (name != "Host" && name != "User-Agent")
                ours.push_back(line);
        }
        EXPECT_EQ(ours, c.headers) << c.name;
        EXPECT_EQ(sink.result, DownloadOk) << c.name;
    }
}

FaultReply Reply(int status, bool honourRange = false)
{
    FaultReply reply;
    reply.status = status;
    reply.honourRange = honourRange;
    return reply;
}

// A 302 with a short body and a Location header, used for the redirect cases.
FaultReply Redirect(const std::string& location)
{
    FaultReply reply = Reply(302);
    reply.body = std::string("moved");
    reply.extraHeaders = {"Location: " + location};
    return reply;
}

TEST(TransferEngine, answers_decide_the_result_as_the_downloader_does)
{
    const std::string body = RandomBytes(5000, 3);
    // Used where the case names say the answer carries no usable length.
    FaultReply noLength;
    noLength.contentLength = "";
    FaultReply gzip;
    gzip.extraHeaders = {"Content-Encoding: gzip"};
    FaultReply cut;
    cut.closeAfter = 1500;
    FaultReply slow;
    slow.headerDelayMs = 400;
    const auto lengthText = [](const char* text) {
        FaultReply reply;
        reply.contentLength = text;
        return reply;
    };
    const auto ranged = [](const char* contentRange) {
        FaultReply reply = Reply(206, true);
        reply.contentRange = contentRange;
        return reply;
    };
    // A body already in hand: the jobs given it expect no request at all.
    const auto inHand = std::make_shared<const std::string>(body);
    struct Case {
        const char* name;
        std::uint64_t start;
        std::uint64_t knownSize;
        std::vector<FaultReply> script;
        DownloadState expected;
        TransferFault fault; // told with DownloadNetError; None: not told
        std::vector<Begin> begins;
        std::string bytes; // what the sink holds at the end; "=": the start's bytes, untouched
        std::size_t requests;
        std::shared_ptr<const std::string> received; // the body already in hand
    };
    // With a start past 0 and a size of 0, the engine asks for the size first. The first scripted
    // reply then answers that probe, and such cases count two requests; "already whole (probe says
    // so)" needs only the probe. Trace of "206 from elsewhere again after the restart": the
    // request from 2000 gets 2500-4999, the engine restarts the whole file, gets the same range
    // again and fails, which makes two requests, with nothing begun.
    const std::vector<Case> cases = {
        {"fresh: 200", 0, 0, {}, DownloadOk, TransferFault::None, {{5000, 0}}, body, 1},
        {"resumed: 206", 2000, 5000, {}, DownloadOk, TransferFault::None, {{5000, 2000}}, body, 1},
        {"resumed, size from Content-Range", 2000, 0, {Reply(0, true)}, DownloadOk, TransferFault::None, {{5000, 2000}}, body, 2},
        {"ranged request answered 200 starts over", 2000, 5000, {Reply(200)}, DownloadOk, TransferFault::None, {{5000, 0}}, body, 1},
        {"200 while more is present than the file", 6000, 5000, {Reply(200)}, DownloadNetError, TransferFault::BadAnswer, {}, "=", 1},
        {"416", 2000, 5000, {Reply(416)}, DownloadNetError, TransferFault::Refused, {}, "=", 1},
        {"404", 0, 0, {Reply(404)}, DownloadNetError, TransferFault::Refused, {}, "", 1},
        {"500", 2000, 5000, {Reply(500)}, DownloadNetError, TransferFault::ServerError, {}, "=", 1},
        {"already whole (probe says so)", 5000, 0, {}, DownloadOk, TransferFault::None, {}, body, 1},
        {"already whole (size known): no request", 5000, 5000, {}, DownloadOk, TransferFault::None, {}, body, 0},
        {"probe without length: whole file again", 2000, 0, {noLength, Reply(0, true)}, DownloadOk, TransferFault::None, {{5000, 0}}, body, 2},
        {"probe length not a number: whole file again", 2000, 0, {lengthText("abc12"), Reply(0, true)}, DownloadOk,
         TransferFault::None, {{5000, 0}}, body, 2},
        {"probe length's leading digits count", 2000, 0, {lengthText("5000abc"), Reply(0, true)}, DownloadOk,
         TransferFault::None, {{5000, 2000}}, body, 2},
        {"probe answered 404: the body request decides", 2000, 0, {Reply(404), Reply(0, true)}, DownloadOk,
         TransferFault::None, {{5000, 2000}}, body, 2},
        {"more present than the probe says: whole file again", 6000, 0, {}, DownloadOk, TransferFault::None,
         {{5000, 0}}, body, 2},
        {"304", 2000, 5000, {Reply(304)}, DownloadNetError, TransferFault::BadAnswer, {}, "=", 1},
        {"slow answer within the limits", 0, 0, {slow}, DownloadOk, TransferFault::None, {{5000, 0}}, body, 1},
        {"encoded body refused", 0, 0, {gzip}, DownloadNetError, TransferFault::BadAnswer, {}, "", 1},
        {"body cut short keeps its bytes", 0, 0, {cut}, DownloadNetError, TransferFault::CutShort, {{5000, 0}}, body.substr(0, 1500), 1},
        {"redirect followed", 0, 0, {Redirect("/elsewhere/f.bin"), Reply(0, true)}, DownloadOk, TransferFault::None, {{5000, 0}}, body, 2},
        {"redirect to another scheme refused", 0, 0, {Redirect("ftp://127.0.0.1/f.bin")}, DownloadNetError, TransferFault::BadAnswer, {}, "", 1},
        {"six redirects refused", 0, 0, {Redirect("/again")}, DownloadNetError, TransferFault::BadAnswer, {}, "", 1 + kMaxRedirects},
        {"five redirects followed", 0, 0, {Redirect("/1"), Redirect("/2"), Redirect("/3"), Redirect("/4"), Redirect("/5"), Reply(0, true)},
         DownloadOk, TransferFault::None, {{5000, 0}}, body, 6},
        {"206 from elsewhere: whole file again", 2000, 5000, {ranged("bytes 0-2999/5000"), Reply(0, true)}, DownloadOk,
         TransferFault::None, {{5000, 0}}, body, 2},
        {"206 of another total: whole file again", 2000, 5000, {ranged("bytes 2000-4999/6000"), Reply(0, true)},
         DownloadOk, TransferFault::None, {{5000, 0}}, body, 2},
        {"206 without its range: whole file again", 2000, 5000, {ranged(""), Reply(0, true)}, DownloadOk,
         TransferFault::None, {{5000, 0}}, body, 2},
        {"206 with an unreadable range: whole file again", 2000, 5000, {ranged("bytes 2000-/5000"), Reply(0, true)},
         DownloadOk, TransferFault::None, {{5000, 0}}, body, 2},
        {"206 that stops before the end: whole file again", 2000, 5000, {ranged("bytes 2000-2999/5000"), Reply(0, true)},
         DownloadOk, TransferFault::None, {{5000, 0}}, body, 2},
        {"206 of unknown total: resumed", 2000, 5000, {ranged("bytes 2000-4999/*")}, DownloadOk, TransferFault::None,
         {{5000, 2000}}, body, 1},
        {"206 from elsewhere again after the restart: fails, nothing written", 2000, 5000,
         {ranged("bytes 2500-4999/5000")}, DownloadNetError, TransferFault::BadAnswer, {}, "=", 2},
        {"whole file answered with a range from elsewhere", 0, 0, {ranged("bytes 100-5099/6000")}, DownloadNetError,
         TransferFault::BadAnswer, {}, "", 1},
        {"body in hand: no request", 0, 0, {}, DownloadOk, TransferFault::None, {{5000, 0}}, body, 0, inHand},
        {"body in hand, resumed: the rest of it, no request", 2000, 5000, {}, DownloadOk, TransferFault::None,
         {{5000, 2000}}, body, 0, inHand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultServer server;
        server.SetBody(body);
        server.SetScript(c.script);
        TransferEngine engine;
        MemorySink sink;
        // The sink starts with the file's first start bytes, capped at its length, as a resumed
        // file on disk would hold. Start 6000 seeds all 5000 bytes. A "=" in a case means this
        // seed must be left untouched.
        const auto seed = body.substr(0, std::min<std::size_t>(c.start, body.size()));
        sink.bytes = seed;
        engine.Add({server.BaseUrl() + "f.bin", c.start, c.knownSize, c.received}, sink);
        engine.Run();
        EXPECT_TRUE(sink.ended);
        EXPECT_EQ(sink.result, c.expected);
        EXPECT_EQ(sink.fault.value_or(TransferFault::None), c.fault);
        EXPECT_EQ(sink.begins, c.begins);
        EXPECT_TRUE(sink.bytes == (c.bytes == "=" ? seed : c.bytes)) << "holds " << sink.bytes.size() << " bytes";
        // The request count covers probes, retried whole-file requests and redirects alike.
        EXPECT_EQ(server.Requests().size(), c.requests);
    }
}

// A closed range is answered by a 206 of exactly those bytes, placed at
// their offset, or not at all: nothing else is handed over, and it is never
// turned into a whole-file request.
TEST(TransferEngine, a_closed_range_takes_only_its_own_bytes)
{
    const std::string body = RandomBytes(5000, 3);
    const auto inHand = std::make_shared<const std::string>(body);
    const auto ranged = [](const char* contentRange) {
        FaultReply reply = Reply(206, true);
        reply.contentRange = contentRange;
        return reply;
    };
    FaultReply cut;
    cut.closeAfter = 300;
    struct Case {
        const char* name;
        std::uint64_t first;
        std::uint64_t last;
        std::uint64_t knownSize;
        std::vector<FaultReply> script;
        DownloadState expected;
        TransferFault fault;
        std::size_t placed; // bytes from first on that hold the file's bytes
        std::size_t requests;
        std::shared_ptr<const std::string> received;
    };
    const std::vector<Case> cases = {
        {"middle", 1000, 1999, 0, {}, DownloadOk, TransferFault::None, 1000, 1},
        {"middle, size known", 1000, 1999, 5000, {}, DownloadOk, TransferFault::None, 1000, 1},
        {"from the start", 0, 99, 0, {}, DownloadOk, TransferFault::None, 100, 1},
        {"the last byte", 4999, 4999, 5000, {}, DownloadOk, TransferFault::None, 1, 1},
        {"answered 200: refused", 1000, 1999, 5000, {Reply(200)}, DownloadNetError, TransferFault::BadAnswer, 0, 1},
        {"206 to the end: refused", 1000, 1999, 5000, {ranged("bytes 1000-4999/5000")}, DownloadNetError,
         TransferFault::BadAnswer, 0, 1},
        {"206 shorter: refused", 1000, 1999, 5000, {ranged("bytes 1000-1499/5000")}, DownloadNetError,
         TransferFault::BadAnswer, 0, 1},
        {"206 of another total: refused", 1000, 1999, 5000, {ranged("bytes 1000-1999/6000")}, DownloadNetError,
         TransferFault::BadAnswer, 0, 1},
        {"past the file's end: refused", 4000, 5999, 0, {}, DownloadNetError, TransferFault::BadAnswer, 0, 1},
        {"416", 1000, 1999, 5000, {Reply(416)}, DownloadNetError, TransferFault::Refused, 0, 1},
        {"cut short keeps its bytes", 1000, 1999, 5000, {cut}, DownloadNetError, TransferFault::CutShort, 300, 1},
        {"last before first: no request", 2000, 1000, 5000, {}, DownloadNetError, TransferFault::BadAnswer, 0, 0},
        {"body in hand: no request", 1000, 1999, 0, {}, DownloadOk, TransferFault::None, 1000, 0, inHand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultServer server;
        server.SetBody(body);
        server.SetScript(c.script);
        TransferEngine engine;
        MemorySink sink;
        sink.closedRange = true;
        // A zeroed image of the file's length, so any byte written outside the placed span shows
        // up as a difference.
        const std::string image(body.size(), '\0');
        sink.bytes = image;
        engine.Add({server.BaseUrl() + "f.bin", c.first, c.knownSize, c.received, c.last}, sink);
        engine.Run();
        EXPECT_EQ(sink.result, c.expected);
        EXPECT_EQ(sink.fault.value_or(TransferFault::None), c.fault);
        std::string expected = image;
        // The zero image with placed bytes copied from the body at first. For "cut short keeps its
        // bytes" that is bytes 1000 to 1299. For a placed count of 0 nothing changes.
        expected.replace(c.first, c.placed, body, c.first, c.placed);
        EXPECT_TRUE(sink.bytes == expected) << "holds " << sink.received << " bytes";
        // A begin is told exactly when some bytes were placed.
        EXPECT_EQ(sink.begins.empty(), c.placed == 0);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (!requests.empty()) {
            // The request asks for exactly first to last, never for a wider range.
            EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last));
        }
    }
}

// Over a real server, ranges that span blocks: every block at its offset.
TEST(TransferEngine, closed_ranges_over_blocks_land_at_their_offsets)
{
    NginxServer server;
    const std::string content = RandomBytes(3 * TransferEngineBlockSize + 4321, 21);
    server.Put("big.bin", content);
    // The first range is exactly one block from 0. The second runs from offset 100 across two
    // block boundaries. The third is the file's last ten bytes.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
        {0, TransferEngineBlockSize - 1}, {100, 2 * TransferEngineBlockSize + 16}, {content.size() - 10, content.size() - 1}};
    TransferEngine engine(WithConnections(3));
    std::vector<MemorySink> sinks(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        sinks[i].closedRange = true;
        engine.Add({server.BaseUrl() + "big.bin", ranges[i].first, content.size(), nullptr, ranges[i].second}, sinks[i]);
    }
    engine.Run();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto [first, last] = ranges[i];
        SCOPED_TRACE(first);
        EXPECT_EQ(sinks[i].result, DownloadOk);
        EXPECT_EQ(sinks[i].begins, (std::vector<Begin> {{content.size(), first}}));
        // MemorySink grows the string to each block's end, so it ends at last + 1, with the zeros
        // of the resize before first.
        ASSERT_EQ(sinks[i].bytes.size(), last + 1);
        EXPECT_TRUE(sinks[i].bytes.substr(first) == content.substr(first, last - first + 1));
    }
}

TEST(TransferEngine, a_stalled_body_fails_and_keeps_its_bytes)
{
    FaultServer server;
    const std::string body = RandomBytes(5000);
    server.SetBody(body);
    FaultReply stall;
    stall.stallAfter = 1200;
    server.SetScript({stall});
    TransferEngineOptions options;
    // The server stops sending after 1200 bytes. With the stall limit at one second the job fails
    // as Stalled and keeps exactly those bytes.
    options.stallSeconds = 1;
    TransferEngine engine(options);
    MemorySink sink;
    engine.Add({server.BaseUrl() + "f.bin"}, sink);
    engine.Run();
    EXPECT_EQ(sink.result, DownloadNetError);
    EXPECT_EQ(sink.fault, TransferFault::Stalled);
    EXPECT_TRUE(sink.bytes == body.substr(0, 1200));
}

TEST(TransferEngine, size_queries_answer_by_status_and_length)
{
    FaultReply noLength;
    noLength.contentLength = "";
    FaultReply notNumber;
    notNumber.contentLength = "x1";
    struct Case {
        const char* name;
        FaultReply reply;
        RemoteSize expected;
    };
    // Only a 200, reached directly or through a redirect, gives a size. A 206 or a 404 fails. A
    // 200 whose length is missing or not a number succeeds with size 0.
    const std::vector<Case> cases = {
        {"200", Reply(0, true), {DownloadOk, 5000}},
        {"206", Reply(206), {DownloadNetError, 0}},
        {"404", Reply(404), {DownloadNetError, 0}},
        {"200 without length", noLength, {DownloadOk, 0}},
        {"200 length not a number", notNumber, {DownloadOk, 0}},
        {"redirected", Redirect("/there"), {DownloadOk, 5000}},
        {"endless redirects", Redirect("/again"), {DownloadNetError, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultServer server;
        server.SetBody(RandomBytes(5000));
        // The reply repeats, but a redirect leads to a plain answer.
        const bool endless = std::string(c.name) == "endless redirects";
        // Every redirect case except the endless one gets a plain reply next, so the redirect
        // target answers with the length.
        server.SetScript(c.reply.status == 302 && !endless ? std::vector<FaultReply> {c.reply, Reply(0, true)}
                                                           : std::vector<FaultReply> {c.reply});
        TransferEngine engine;
        const auto answers = engine.QuerySizes({server.BaseUrl() + "a b\\f.bin"});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].state, c.expected.state);
        EXPECT_EQ(answers[0].size, c.expected.size);
        const auto requests = server.Requests();
        ASSERT_GE(requests.size(), 1u);
        if (endless) {
            // The first request plus kMaxRedirects redirects followed, then the query fails.
            EXPECT_EQ(requests.size(), 1u + kMaxRedirects);
        }
        EXPECT_EQ(requests[0].requestLine, "GET /a%20b/f.bin HTTP/1.1");
        for (const auto& request : requests) {
            EXPECT_EQ(request.Header("User-Agent"), kUserAgent);
            // A size query sends none of a file request's extra headers, and no Range.
            for (const char* absent : {"Range", "Accept-Language", "UA-CPU", "Accept-Encoding", "Cache-Control"})
                EXPECT_EQ(request.Header(absent), "") << absent;
        }
    }
}

TEST(TransferEngine, many_size_queries_at_once_each_get_their_own_answer)
{
    NginxServer server;
    const auto contents = PutSmallFiles(server, 40);
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < contents.size(); ++i)
        urls.push_back(server.BaseUrl() + "f" + std::to_string(i) + ".bin");
    // The missing file comes last, so its answer must be the last one: answers keep the order of
    // urls.
    urls.push_back(server.BaseUrl() + "missing.bin");
    LatencyProxy proxy(1);
    auto options = WithConnections(6);
    options.proxy = proxy.Url();
    TransferEngine engine(options);
    const auto answers = engine.QuerySizes(urls);
    // Short bodies are read to their end, so connections serve many queries.
    EXPECT_LE(proxy.Connections(), 6u);
    ASSERT_EQ(answers.size(), urls.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(answers[i].state, DownloadOk) << i;
        EXPECT_EQ(answers[i].size, contents[i].size()) << i;
    }
    EXPECT_EQ(answers.back().state, DownloadNetError);
}

// A short answer to a size query is the file itself; it is kept while the
// budget lasts, in the order the answers come.
TEST(TransferEngine, size_queries_keep_short_bodies_within_their_budget)
{
    NginxServer server;
    const std::vector<std::string> contents = {RandomBytes(10, 1), RandomBytes(3000, 2), RandomBytes(70000, 3), "",
                                               RandomBytes(65536, 4)};
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        server.Put("k" + std::to_string(i) + ".bin", contents[i]);
        urls.push_back(server.BaseUrl() + "k" + std::to_string(i) + ".bin");
    }
    struct Case {
        std::uint64_t budget;
        std::vector<bool> kept;
    };
    // With one connection the budget is spent in the order of urls. 10 + 3000 = 3010, so 3009
    // keeps only the 10-byte body and 3010 keeps both. At 1 MiB the 65536-byte body also fits
    // (68546 in all), while 70000 is over 64 KiB.
    const Case cases[] = {
        {0, {false, false, false, false, false}},
        {3009, {true, false, false, false, false}},
        {3010, {true, true, false, false, false}},
        // Longer than 64 KiB is never read; an empty body is nothing to keep.
        {1 << 20, {true, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        // A single connection makes the answers, and so the spending of the budget, follow the
        // order of urls.
        TransferEngine engine(WithConnections(1));
        const auto answers = engine.QuerySizes(urls, c.budget);
        ASSERT_EQ(answers.size(), urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            EXPECT_EQ(answers[i].size, contents[i].size()) << i;
            EXPECT_EQ(answers[i].body != nullptr, c.kept[i]) << i;
            if (answers[i].body != nullptr) {
                EXPECT_TRUE(*answers[i].body == contents[i]) << i;
            }
        }
    }
}

// Out of memory in a sink, say: the jobs of that Run are dropped, so none of
// them reaches a sink that its caller has given up, and the next Run works.
TEST(TransferEngine, a_sink_that_throws_leaves_no_job_behind)
{
    class ThrowingSink : public MemorySink {
    public:
        // Throws at the first block of f0.bin, from inside Run.
        bool OnBlock(std::uint64_t, const char*, std::size_t) override { throw std::runtime_error("no memory"); }
    };
    NginxServer server;
    const auto contents = PutSmallFiles(server, 3);
    server.Put("large.bin", RandomBytes(8'000'000, 5));
    TransferEngine engine(WithConnections(3));
    ThrowingSink throwing;
    MemorySink others[2];
    engine.Add({server.BaseUrl() + "f0.bin"}, throwing);
    engine.Add({server.BaseUrl() + "large.bin"}, others[0]);
    engine.Add({server.BaseUrl() + "f1.bin"}, others[1]);
    // The sink's exception comes out of Run itself.
    EXPECT_THROW(engine.Run(), std::runtime_error);
    // What the other two sinks held when Run threw. The next Run must neither add to it nor end
    // them.
    const std::string before[2] = {others[0].bytes, others[1].bytes};
    const bool endedBefore[2] = {others[0].ended, others[1].ended};
    EXPECT_FALSE(endedBefore[0]) << "8 MB cannot have come before the first block of a small file";

    MemorySink next;
    engine.Add({server.BaseUrl() + "f2.bin"}, next);
    engine.Run();
    EXPECT_EQ(next.result, DownloadOk);
    EXPECT_TRUE(next.bytes == contents[2]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(others[i].ended, endedBefore[i]) << i;
        EXPECT_EQ(others[i].bytes.size(), before[i].size()) << i;
    }
}

TEST(TransferEngine, a_stopped_file_keeps_its_bytes_and_a_resume_completes_it)
{
    NginxServer server;
    const std::string content = RandomBytes(3 * TransferEngineBlockSize + 1000, 9);
    server.Put("big.bin", content);
    TempDir folder;
    // An empty file: the first job starts at its length 0, with the size unknown.
    const auto path = folder.Write("big.bin", "");
    const auto url = server.BaseUrl() + "big.bin";

    TransferEngine engine(WithConnections(2));
    TransferJobId id = 0;
    int blocks = 0;
    FileSink first(path);
    first.written = [&](std::size_t) {
        // Asked from the sink's own call: the job ends at its next block.
        if (++blocks == 1)
            engine.Stop(id);
        return true;
    };
    // id is assigned before Run, and the callback runs only inside Run, so it always stops the
    // right job.
    id = engine.Add({url, first.Length(), 0}, first);
    engine.Run();
    EXPECT_EQ(first.result, DownloadStopped);
    const auto kept = ReadFileText(path);
    // At least the first block was written before the stop took effect, but not the whole file.
    EXPECT_GE(kept.size(), TransferEngineBlockSize);
    EXPECT_LT(kept.size(), content.size());
    EXPECT_TRUE(kept == content.substr(0, kept.size())) << "kept bytes are not the file's start";

    FileSink second(path);
    // The resume starts at the file's length and passes the full size.
    engine.Add({url, second.Length(), content.size()}, second);
    engine.Run();
    EXPECT_EQ(second.result, DownloadOk);
    EXPECT_TRUE(ReadFileText(path) == content) << "resumed file differs";
}

TEST(TransferEngine, stop_all_from_another_thread_ends_running_and_waiting_jobs)
{
    FaultServer server;
    const std::string body = RandomBytes(5000);
    server.SetBody(body);
    FaultReply stall;
    // The stall keeps the first job running, so the stop lands while it is in progress.
    stall.stallAfter = 700;
    server.SetScript({stall});
    TransferEngine engine(WithConnections(1));
    MemorySink running;
    MemorySink waiting;
    engine.Add({server.BaseUrl() + "a"}, running);
    engine.Add({server.BaseUrl() + "b"}, waiting);
    std::thread stopper([&] {
        // Polls until the server has seen the first request, then stops everything from this
        // thread while Run is still working.
        while (server.Requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine.StopAll();
    });
    engine.Run();
    stopper.join();
    EXPECT_EQ(running.result, DownloadStopped);
    // Whatever had come when the stop landed was handed over, no more.
    EXPECT_LE(running.bytes.size(), 700u);
    EXPECT_TRUE(running.bytes == body.substr(0, running.bytes.size()));
    // The queued job ends as stopped without a begin, and its request is never sent.
    EXPECT_EQ(waiting.result, DownloadStopped);
    EXPECT_TRUE(waiting.begins.empty());
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(TransferEngine, a_failing_job_leaves_the_others_alone)
{
    NginxServer server;
    const auto contents = PutSmallFiles(server, 6);
    // A port that was free when asked, with nothing listening on it, so the connection is refused.
    const auto closedPort = FreeLoopbackPort();
    TransferEngine engine(WithConnections(3));
    std::vector<MemorySink> sinks(contents.size());
    MemorySink missing;
    MemorySink unreachable;
    MemorySink notUrl;
    MemorySink otherScheme;
    engine.Add({server.BaseUrl() + "missing.bin"}, missing);
    engine.Add({"http://127.0.0.1:" + std::to_string(closedPort) + "/x.bin"}, unreachable);
    engine.Add({"not a url"}, notUrl);
    engine.Add({"ftp://127.0.0.1/x.bin"}, otherScheme);
    for (std::size_t i = 0; i < contents.size(); ++i)
        engine.Add({server.BaseUrl() + "f" + std::to_string(i) + ".bin"}, sinks[i]);
    engine.Run();
    EXPECT_EQ(missing.result, DownloadNetError);
    EXPECT_EQ(missing.fault, TransferFault::Refused);
    EXPECT_EQ(unreachable.result, DownloadNetError);
    EXPECT_EQ(unreachable.fault, TransferFault::NoConnection);
    // An unparsable URL and an ftp URL both fail as NoConnection before any begin.
    for (const MemorySink* bad : {&notUrl, &otherScheme}) {
        EXPECT_EQ(bad->result, DownloadNetError);
        EXPECT_EQ(bad->fault, TransferFault::NoConnection);
        EXPECT_TRUE(bad->begins.empty());
    }
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(sinks[i].result, DownloadOk) << i;
        EXPECT_TRUE(sinks[i].bytes == contents[i]) << i;
    }
}

TEST(TransferEngine, speaks_http2_over_tls_when_the_server_offers_it)
{
    if (!NginxServer::ServesTls())
        GTEST_SKIP() << "no https here";
    NginxServer::Options options;
    options.tls = true;
    options.http2 = true;
    NginxServer server(options);
    // Kept in an optional so the setting can be undone right after the one call that makes
    // requests, before the checks.
    std::optional<ScopedEnv> bundle(std::in_place, "CURL_CA_BUNDLE", server.CertificateFile());
    const auto contents = PutSmallFiles(server, 10);
    server.Put("big.bin", RandomBytes(2'000'000, 4));
    TransferEngine engine(WithConnections(4));
    std::vector<MemorySink> sinks(contents.size());
    MemorySink big;
    engine.Add({server.BaseUrl() + "big.bin"}, big);
    for (std::size_t i = 0; i < contents.size(); ++i)
        engine.Add({server.BaseUrl() + "f" + std::to_string(i) + ".bin"}, sinks[i]);
    // There is no Run here, yet every queued file is expected to finish: QuerySizes carries the
    // jobs already added along with the query.
    const auto sizes = engine.QuerySizes({server.BaseUrl() + "f0.bin"});
    bundle.reset();
    EXPECT_EQ(sizes[0].state, DownloadOk);
    EXPECT_EQ(sizes[0].size, contents[0].size());
    EXPECT_EQ(big.result, DownloadOk);
    EXPECT_TRUE(big.bytes == RandomBytes(2'000'000, 4));
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(sinks[i].result, DownloadOk) << i;
        EXPECT_TRUE(sinks[i].bytes == contents[i]) << i;
    }
    EXPECT_EQ(engine.Stats().http2Answers, contents.size() + 1);
    // Streams share connections: far fewer than the files.
    EXPECT_LE(engine.Stats().connectionsOpened, 4u);
}

// A sink that adds the next job at its end, as the download round does.
class ChainSink : public MemorySink {
public:
    // The base end is recorded first, so ended is already set when atEnd adds the next job.
    void OnEnd(DownloadState state) override
    {
        MemorySink::OnEnd(state);
        if (atEnd)
            atEnd();
    }
    std::function<void()> atEnd;
};

// Finishing a file (deferred by its sink to the work after sending) never
// holds up the next request: when the work runs after an end, the request
// added at that end is already out (nginx has answered it), and the work
// runs once more after the last end, before Run returns.
TEST(TransferEngine, work_after_sending_runs_once_the_next_request_is_out)
{
    NginxServer server;
    const auto contents = PutSmallFiles(server, 3);
    const auto url = [&](std::size_t i) { return server.BaseUrl() + "f" + std::to_string(i) + ".bin"; };
    TransferEngine engine(WithConnections(1));
    std::vector<ChainSink> sinks(contents.size());
    for (std::size_t i = 0; i + 1 < sinks.size(); ++i)
        sinks[i].atEnd = [&, i] { engine.Add({url(i + 1)}, sinks[i + 1]); };
    std::size_t endsSeen = 0;
    std::vector<bool> nextAnsweredBeforeWork;
    bool workAfterLastEnd = false;
    // Acts only when the number of ended sinks has grown since its last call. Calls with no new
    // end return at once.
    engine.SetAfterSending([&] {
        const auto ended = static_cast<std::size_t>(
            std::count_if(sinks.begin(), sinks.end(), [](const ChainSink& sink) { return sink.ended; }));
        if (ended == endsSeen)
            return;
        endsSeen = ended;
        if (ended == sinks.size()) {
            workAfterLastEnd = true;
            return;
        }
        // nginx logs a request once it has answered it.
        const std::string next = "/f" + std::to_string(ended) + ".bin";
        bool answered = false;
        // Waits up to 500 × 10 ms = 5 s for nginx to log the next file as answered.
        for (int wait = 0; wait < 500 && !answered; ++wait) {
            const auto paths = server.RequestedPaths();
            answered = std::find(paths.begin(), paths.end(), next) != paths.end();
            if (!answered)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        nextAnsweredBeforeWork.push_back(answered);
    });
    engine.Add({url(0)}, sinks[0]);
    engine.Run();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(sinks[i].result, DownloadOk) << i;
        EXPECT_TRUE(sinks[i].bytes == contents[i]) << i;
    }
    // For three files, the two ends before the last must each find the next request already
    // answered.
    EXPECT_EQ(nextAnsweredBeforeWork, std::vector<bool>(contents.size() - 1, true));
    EXPECT_TRUE(workAfterLastEnd);
}

// Many files over HTTP/2 go as streams of one connection, each exact.
TEST(TransferEngine, http2_carries_many_files_on_one_connection)
{
    if (!NginxServer::ServesTls())
        GTEST_SKIP() << "no https here";
    NginxServer::Options options;
    options.tls = true;
    options.http2 = true;
    NginxServer server(options);
    ScopedEnv bundle("CURL_CA_BUNDLE", server.CertificateFile());
    const auto contents = PutSmallFiles(server, 40);
    TransferEngine engine(WithConnections(6));
    std::vector<MemorySink> sinks(contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i)
        engine.Add({server.BaseUrl() + "f" + std::to_string(i) + ".bin"}, sinks[i]);
    engine.Run();
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(sinks[i].result, DownloadOk) << i;
        EXPECT_TRUE(sinks[i].bytes == contents[i]) << i;
    }
    EXPECT_EQ(engine.Stats().http2Answers, contents.size());
    // All forty files travel as streams of a single connection.
    EXPECT_EQ(engine.Stats().connectionsOpened, 1u);
}

// The certificate authority is the user's (CURL_CA_BUNDLE): a server it does
// not vouch for gets no request through, file or size query.
TEST(TransferEngine, https_checks_the_certificate_against_the_chosen_authority)
{
    if (!NginxServer::ServesTls())
        GTEST_SKIP() << "no https here";
    NginxServer server(NginxServer::Options {true, ""});
    const std::string content = RandomBytes(TransferEngineBlockSize + 5, 6);
    server.Put("s.bin", content);
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        ScopedEnv bundle("CURL_CA_BUNDLE", trusted ? server.CertificateFile() : std::string());
        TransferEngine engine;
        MemorySink sink;
        engine.Add({server.BaseUrl() + "s.bin"}, sink);
        engine.Run();
        // The size query must pass or fail together with the file request under the same bundle.
        const auto sizes = engine.QuerySizes({server.BaseUrl() + "s.bin"});
        EXPECT_EQ(sink.result, trusted ? DownloadOk : DownloadNetError);
        EXPECT_EQ(sink.bytes.size(), trusted ? content.size() : 0u);
        EXPECT_EQ(sizes[0].state, trusted ? DownloadOk : DownloadNetError);
        EXPECT_EQ(sizes[0].size, trusted ? content.size() : 0u);
    }
}

// nginx compresses for a client that asks; we ask for the stored bytes.
TEST(TransferEngine, a_compressible_file_arrives_as_stored)
{
    NginxServer server;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i % 17) + " of a very compressible text\n";
    server.Put("readme.txt", text);
    TransferEngine engine;
    MemorySink sink;
    engine.Add({server.BaseUrl() + "readme.txt"}, sink);
    engine.Run();
    EXPECT_EQ(sink.result, DownloadOk);
    EXPECT_TRUE(sink.bytes == text);
    // The size query reports the stored length too, not a compressed one.
    EXPECT_EQ(engine.QuerySizes({server.BaseUrl() + "readme.txt"})[0].size, text.size());
}

} // namespace

namespace {

// The bytes of a job asked for several ranges, by the offset each piece
// was handed at (pieces in a row joined).
class PartsSink : public ITransferSink {
public:
    void OnBegin(std::uint64_t, std::uint64_t startOffset) override { begins.push_back(startOffset); }
    bool OnBlock(std::uint64_t offset, const char* data, std::size_t size) override
    {
        // A block that does not follow the one before opens a new entry keyed at its offset. next
        // starts at all ones, so the first block always does.
        if (offset != next)
            at = offset;
        bytes[at].append(data, size);
        next = offset + size;
        return true;
    }
    void OnEnd(DownloadState state) override { result = state; }
    void OnFault(TransferFault what) override { fault = what; }

    std::vector<std::uint64_t> begins;
    std::map<std::uint64_t, std::string> bytes;
    std::uint64_t at = 0;
    std::uint64_t next = ~std::uint64_t{0};
    DownloadState result = DownloadFileError;
    std::optional<TransferFault> fault;
};

// A sink that follows retries: every begin, the waits it was told of and
// the failure it ended with.
class RetrySink : public ITransferSink {
public:
    void OnBegin(std::uint64_t, std::uint64_t startOffset) override
    {
        starts.push_back(startOffset);
        if (startOffset == 0)
            bytes.clear();
        // The kept bytes are cut or zero-padded to the resume offset. A retry from 2500 thus keeps
        // exactly the first 2500 bytes.
        bytes.resize(startOffset);
    }
    bool OnBlock(std::uint64_t offset, const char* data, std::size_t size) override
    {
        EXPECT_EQ(offset, bytes.size()) << "a block not right after the bytes kept";
        bytes.append(data, size);
        return true;
    }
    void OnEnd(DownloadState state) override
    {
        result = state;
        // The end times let tests compare the order in which jobs finished.
        endedAt = std::chrono::steady_clock::now();
    }
    void OnFailure(const TransferFailure& what) override { failure = what; }
    void OnWait(const TransferFailure& what, double seconds) override { waits.emplace_back(what, seconds); }

    std::vector<std::uint64_t> starts;
    std::string bytes;
    std::optional<DownloadState> result;
    TransferFailure failure;
    std::vector<std::pair<TransferFailure, double>> waits;
    std::chrono::steady_clock::time_point endedAt;
};

} // namespace

TEST(TransferEngine, several_ranges_come_from_a_multipart_answer_or_the_server_is_asked_one_at_a_time)
{
    const std::string resource = "0123456789abcdefghij";
    auto part = [](const std::string& range, const std::string& bytes) {
        // Each part is a boundary line, its Content-Range against a total of 20, a blank line, and
        // then the bytes.
        return "\r\n--B0\r\nContent-Range: bytes " + range + "/20\r\n\r\n" + bytes;
    };
    const std::string multipart = part("2-4", "234") + part("10-11", "ab") + "\r\n--B0--\r\n";
    FaultReply parts;
    parts.status = 206;
    parts.honourRange = false;
    parts.body = multipart;
    parts.contentRange = "";
    parts.extraHeaders = {"Content-Type: multipart/byteranges; boundary=B0"};
    FaultReply whole;
    whole.honourRange = false;
    FaultReply oneRange;
    oneRange.status = 206;
    oneRange.honourRange = false;
    oneRange.body = resource.substr(2, 10);
    oneRange.contentRange = "bytes 2-11/20";
    FaultReply notSatisfiable;
    notSatisfiable.status = 416;
    notSatisfiable.honourRange = false;
    notSatisfiable.body = "";
    FaultReply cut = parts;
    // Closes five bytes past the end of the first part, so inside the second part's framing.
    cut.closeAfter = part("2-4", "234").size() + 5;
    FaultReply early = parts;
    early.body = part("2-4", "234") + "\r\n--B0--\r\n";
    FaultReply otherPart = parts;
    otherPart.body = part("2-4", "234") + part("12-13", "cd") + "\r\n--B0--\r\n";

    using Bytes = std::map<std::uint64_t, std::string>;
    // Anything but a multipart answer of exactly the asked ranges fails with NoMultiRange. A cut
    // fails as CutShort instead. Parts handed over before the failure stay with the sink.
    const struct {
        const char* name;
        FaultReply reply;
        DownloadState result;
        std::optional<TransferFault> fault;
        Bytes bytes;
    } cases[] = {
        {"multipart as asked", parts, DownloadOk, std::nullopt, {{2, "234"}, {10, "ab"}}},
        {"the whole file (200)", whole, DownloadNetError, TransferFault::NoMultiRange, {}},
        {"one range for both", oneRange, DownloadNetError, TransferFault::NoMultiRange, {}},
        {"not satisfiable (416)", notSatisfiable, DownloadNetError, TransferFault::NoMultiRange, {}},
        {"cut in the second part", cut, DownloadNetError, TransferFault::CutShort, {{2, "234"}}},
        {"ends before the second part", early, DownloadNetError, TransferFault::NoMultiRange, {{2, "234"}}},
        {"a part not asked for", otherPart, DownloadNetError, TransferFault::NoMultiRange, {{2, "234"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultServer server;
        server.SetBody(resource);
        server.SetScript({c.reply});
        TransferEngine engine;
        PartsSink sink;
        TransferRequest request;
        request.url = server.BaseUrl() + "file";
        request.knownSize = resource.size();
        request.ranges = {{2, 4}, {10, 11}};
        engine.Add(request, sink);
        engine.Run();
        EXPECT_EQ(sink.result, c.result);
        EXPECT_EQ(sink.fault, c.fault);
        EXPECT_EQ(sink.bytes, c.bytes);
        ASSERT_EQ(server.Requests().size(), 1u);
        // Both ranges go out in one Range header, in a single request.
        EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=2-4,10-11");
    }
}

// A busy answer is waited out as the server says, without its connection,
// and holds every request to that server: with one connection, a job for
// another server, queued last, is served during the wait; one for the busy
// server waits with it.
TEST(TransferEngine, a_busy_answer_holds_its_server_while_other_servers_go_on)
{
    FaultServer server;
    FaultServer otherServer;
    const std::string slow = RandomBytes(3000, 41);
    const std::string same = RandomBytes(2500, 44);
    const std::string other = RandomBytes(2000, 42);
    server.SetBodyAt("/slow.bin", slow);
    server.SetBodyAt("/same.bin", same);
    otherServer.SetBodyAt("/other.bin", other);
    // A 503 with Retry-After: 1, then plain replies.
    FaultReply busy{503};
    busy.extraHeaders = {"Retry-After: 1"};
    server.SetScript({busy, FaultReply{}});
    TransferEngineOptions options;
    options.connections = 1;
    TransferEngine engine(options);
    RetrySink first;
    RetrySink sameServer;
    RetrySink otherJob;
    TransferRequest request;
    request.url = server.BaseUrl() + "slow.bin";
    request.retries = -1;
    const auto started = std::chrono::steady_clock::now();
    engine.Add(request, first);
    engine.Add({server.BaseUrl() + "same.bin"}, sameServer);
    engine.Add({otherServer.BaseUrl() + "other.bin"}, otherJob);
    engine.Run();

    ASSERT_EQ(first.result, DownloadOk);
    EXPECT_EQ(first.bytes, slow);
    ASSERT_EQ(first.waits.size(), 1u);
    EXPECT_EQ(first.waits[0].first.status, 503);
    EXPECT_GE(first.waits[0].second, 1.0);
    ASSERT_EQ(otherJob.result, DownloadOk);
    EXPECT_EQ(otherJob.bytes, other);
    EXPECT_LT(otherJob.endedAt, first.endedAt) << "the wait held the only connection";
    EXPECT_LT(otherJob.endedAt, sameServer.endedAt) << "the busy server's queued job went before another server's";
    ASSERT_EQ(sameServer.result, DownloadOk);
    EXPECT_EQ(sameServer.bytes, same);
    EXPECT_GE(sameServer.endedAt - started, std::chrono::seconds(1)) << "sent while its server was held";
    // slow.bin twice (busy, then served) and same.bin once.
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(otherServer.Requests().size(), 1u);
    EXPECT_EQ(engine.Stats().retryWaits, 1u);
}

// A body cut short goes on from the bytes delivered; a 404 is not sent
// again and ends with its cause; retries spent end with the last cause.
TEST(TransferEngine, retries_resume_from_the_bytes_delivered_and_stop_at_failures_that_stay)
{
    const std::string body = RandomBytes(6000, 43);
    struct Case {
        const char* label;
        std::vector<FaultReply> script;
        int retries;
        DownloadState result;
        FailureKind kind; // the failure it ended with
        long status;
        std::size_t waits;
    };
    FaultReply cut;
    cut.closeAfter = 2500;
    // In the first case the first answer stops after 2500 bytes. After one wait the retry asks
    // from the bytes delivered and gets the rest. With a 500 every time and 2 retries, the job
    // waits twice and then ends with the 500. A 404 ends at once with no wait.
    const Case cases[] = {
        {"cut, then the rest", {cut, FaultReply{}}, -1, DownloadOk, FailureKind::None, 0, 1},
        {"404", {FaultReply{404}}, -1, DownloadNetError, FailureKind::HttpStatus, 404, 0},
        {"500 every time", {FaultReply{500}}, 2, DownloadNetError, FailureKind::HttpStatus, 500, 2},
        {"cut without retries", {cut}, 0, DownloadNetError, FailureKind::ConnectionReset, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FaultServer server;
        server.SetBody(body);
        server.SetScript(c.script);
        TransferEngine engine(ShortRetryOptions());
        RetrySink sink;
        TransferRequest request;
        request.url = server.BaseUrl() + "f.bin";
        request.retries = c.retries;
        engine.Add(request, sink);
        engine.Run();
        ASSERT_EQ(sink.result, c.result);
        EXPECT_EQ(sink.failure.kind, c.kind) << FailureKindName(sink.failure.kind) << " " << sink.failure.detail;
        EXPECT_EQ(sink.failure.status, c.status);
        EXPECT_EQ(sink.waits.size(), c.waits);
        if (c.result == DownloadOk) {
            EXPECT_EQ(sink.bytes, body);
            ASSERT_EQ(sink.starts.size(), 2u);
            EXPECT_GT(sink.starts[1], 0u) << "the rest, not the whole file again";
            EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=" + std::to_string(sink.starts[1]) + "-");
        }
    }
}
