/*
 * Builds multi-range Range lines, finds the boundary in a multipart/byteranges Content-Type, and
 * reads such a body as it streams in. The reader is a state machine fed by Add. It skips the
 * preamble up to the first delimiter. For each part it reads the headers, uses PartHeaders to
 * check that the Content-Range is the next asked range, and passes the body bytes with their file
 * offsets to emit. After each body it expects a line end plus the delimiter. Parts must arrive in
 * the order asked, and the closing "--" is accepted only after every asked part.
 */
#include "transfer/MultipartByteranges.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "transfer/ContentHeaders.h"
#include "transfer/HttpRequestText.h"

namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string MultiRangeLine(const std::vector<ClosedRange>& ranges)
{
    std::string line = "Range: bytes=";
    // 48 bytes hold a comma, two 20-digit numbers, the dash and the terminator.
    char number[48];
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        std::snprintf(number, sizeof number, "%s%" PRIu64 "-%" PRIu64, i == 0 ? "" : ",", ranges[i].first,
                      ranges[i].last);
        line += number;
    }
    return line + "\r\n";
}

std::optional<std::string> ByterangesBoundary(std::string_view contentType)
{
    contentType = Trim(contentType);
    if (!StartsWithIgnoringCase(contentType, "multipart/byteranges"))
        return std::nullopt;
    // 20 is the length of "multipart/byteranges"; the parameters after it are split on ';'.
    std::string_view rest = contentType.substr(20);
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view parameter = Trim(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (!StartsWithIgnoringCase(parameter, "boundary="))
            continue;
        // 9 skips "boundary="; surrounding quotes are then removed.
        std::string_view value = parameter.substr(9);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // RFC 2046: 1 to 70 characters.
        if (value.empty() || value.size() > 70)
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// The stored delimiter is the boundary with "--" in front, as it appears in the body.
MultipartByteranges::MultipartByteranges(std::string boundary, std::vector<ClosedRange> asked, std::uint64_t total)
    : m_delimiter("--" + std::move(boundary)), m_asked(std::move(asked)), m_total(total)
{
}

MultipartByteranges::Result MultipartByteranges::Add(const char* data, std::size_t size, const Emit& emit)
{
    while (size > 0) {
        const Result result = Step(data, size, emit);
        if (result != Result::More)
            return result;
        // Once the closing delimiter is read, the remaining bytes are dropped and the reader stays
        // Done.
        if (m_state == State::Done)
            return Result::More; // an epilogue is ignored
    }
    return m_state == State::Bad ? Result::Bad : Result::More;
}

// One step of the reading: takes what the current state can of data. One
// switch over the states, longer than most functions here, so that every
// transition of the reader is read in one place.
MultipartByteranges::Result MultipartByteranges::Step(const char*& data, std::size_t& size, const Emit& emit)
{
    auto take = [&](std::size_t n) {
        m_pending.append(data, n);
        data += n;
        size -= n;
    };
    switch (m_state) {
    case State::Preamble: {
        // The first delimiter, at the body's start or after a line end.
        take(1);
        const std::size_t at = m_pending.find(m_delimiter);
        if (at != std::string::npos && (at == 0 || m_pending[at - 1] == '\n')) {
            m_pending.clear();
            m_state = State::AfterDelimiter;
        } else if (m_pending.size() > kMaxHeaderBytes) {
            m_state = State::Bad;
        }
        return m_state == State::Bad ? Result::Bad : Result::More;
    }
    case State::AfterDelimiter:
        // "--" closes the body; a line end opens the next part's headers.
        take(1);
        // A lone '-' or '\r' may be the start of "--" or "\r\n", so the reader waits for the next
        // byte.
        if (m_pending == "-" || m_pending == "\r")
            return Result::More;
        if (m_pending == "--") {
            // Closing before all asked parts have arrived is Bad, and so is a further part after
            // them.
            m_state = m_next == m_asked.size() ? State::Done : State::Bad;
        } else if (m_pending == "\r\n" || m_pending == "\n") {
            m_state = m_next < m_asked.size() ? State::Headers : State::Bad;
        } else {
            m_state = State::Bad;
        }
        m_pending.clear();
        return m_state == State::Bad ? Result::Bad : Result::More;
    case State::Headers: {
        take(1);
        // The headers end at a blank line, written either as LF LF or as CRLF CRLF.
        const bool end = m_pending.size() >= 2 && (m_pending.compare(m_pending.size() - 2, 2, "\n\n") == 0 ||
                                                   (m_pending.size() >= 4 &&
                                                    m_pending.compare(m_pending.size() - 4, 4, "\r\n\r\n") == 0));
        if (end) {
            m_state = PartHeaders() ? State::Body : State::Bad;
            m_pending.clear();
        } else if (m_pending.size() > kMaxHeaderBytes) {
            m_state = State::Bad;
        }
        return m_state == State::Bad ? Result::Bad : Result::More;
    }
    case State::Body: {
        // Emits no more than the part's remaining length, so when a chunk runs past the part's end
        // the rest is left for the Delimiter state.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_left));
        const bool go = emit(m_offset, data, n);
        m_offset += n;
        m_left -= n;
        data += n;
        size -= n;
        if (m_left == 0)
            m_state = State::Delimiter;
        // A false from emit stops reading; this chunk's bytes are already counted by then.
        return go ? Result::More : Result::Stopped;
    }
    case State::Delimiter: {
        // A line end, then the delimiter.
        take(1);
        const std::string crlf = "\r\n" + m_delimiter;
        const std::string lf = "\n" + m_delimiter;
        if (m_pending == crlf || m_pending == lf) {
            m_pending.clear();
            m_state = State::AfterDelimiter;
        } else if (crlf.compare(0, m_pending.size(), m_pending) != 0 && lf.compare(0, m_pending.size(), m_pending) != 0) {
            m_state = State::Bad;
        }
        return m_state == State::Bad ? Result::Bad : Result::More;
    }
    case State::Done:
        data += size;
        size = 0;
        return Result::More;
    case State::Bad:
        return Result::Bad;
    }
    return Result::Bad;
}

// The part's Content-Range must be the next range asked for, of the file's
// total.
bool MultipartByteranges::PartHeaders()
{
    std::string_view block = m_pending;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::string_view line = Trim(block.substr(0, end));
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        if (!StartsWithIgnoringCase(line, "content-range:"))
            continue;
        // 14 skips "content-range:"; only the first such line is read.
        const auto range = ParseContentRange(Trim(line.substr(14)));
        const ClosedRange& asked = m_asked[m_next];
        // The total is compared only when both the answer and m_total give one.
        if (!range || range->first != asked.first || range->last != asked.last ||
            (m_total != 0 && range->total && *range->total != m_total))
            return false;
        ++m_next;
        m_offset = asked.first;
        // An asked range of 200-299 sets the offset to 200 and leaves 100 bytes to pass.
        m_left = asked.last - asked.first + 1;
        return true;
    }
    // A part without a Content-Range header makes the body Bad.
    return false;
}
