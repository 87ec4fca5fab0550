#pragma once

#include <cstdint>
#include <functional>
#include <string>

// One request as the run log keeps it: what went out and what came back.
// The URL is without credentials or secret query values.
struct RequestRecord {
    const char* method = "GET";
    std::string url;
    std::string range;      // "bytes=N-M" or "" for the whole resource
    long status = 0;        // 0: no answer
    std::uint64_t bytes = 0; // body bytes received
    long milliseconds = 0;
    bool newConnection = false;
    std::string cause;      // why it failed; "" when it did not
};

// Where every request of the process is told once it is done with; none by
// default. The writer must not block for long: it is called on the threads
// that drive requests. Any thread.
void SetRequestWriter(std::function<void(const RequestRecord&)> writer);
// Hands the record to the writer, if there is one.
void WriteRequestRecord(const RequestRecord& record);
// Whether a writer is set (so that callers need not gather a record for none).
bool RequestWriterSet();
