// Bodies of any form as the answer to two ranges of a 100-byte file, handed
// over in pieces whose sizes the input's first byte chooses: every byte
// handed on lies in a range asked for, in order, each at most once, and a
// complete answer handed on every byte asked for.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "transfer/MultipartByteranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<ClosedRange> asked = {{10, 19}, {40, 44}};
    MultipartByteranges parser("B", asked, 100);
    std::uint64_t next = 0;
    std::uint64_t taken = 0;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const auto result = parser.Add(body.data() + at, std::min(piece, body.size() - at),
                                       [&](std::uint64_t offset, const char*, std::size_t n) {
                                           FUZZ_CHECK(n > 0);
                                           FUZZ_CHECK(offset >= next);
                                           const bool inside = (offset >= 10 && offset + n <= 20) ||
                                                               (offset >= 40 && offset + n <= 45);
                                           FUZZ_CHECK(inside);
                                           next = offset + n;
                                           taken += n;
                                           return true;
                                       });
        if (result == MultipartByteranges::Result::Bad)
            break;
    }
    if (parser.Complete())
        FUZZ_CHECK(taken == 15);
    return 0;
}
