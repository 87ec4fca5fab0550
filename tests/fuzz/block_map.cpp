// Block maps of any form, checked against the length their own header
// claims and the digest they carry: an accepted map has exactly one entry per
// block of that length, and the sizes stay within the format's limits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FuzzCheck.h"
#include "planning/BlockMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::uint64_t length = 0;
    std::array<char, 32> md5{};
    if (size >= kBlockMapHeaderBytes) {
        for (int i = 0; i < 8; ++i)
            length |= std::uint64_t{data[8 + i]} << (8 * i);
        std::memcpy(md5.data(), data + 24, md5.size());
    }
    BlockMap map;
    if (ParseBlockMap(bytes, length, md5, map) != BlockMapFault::None)
        return 0;
    FUZZ_CHECK(map.fileLength == length);
    FUZZ_CHECK(map.blockSize >= kMinBlockSize && map.blockSize <= kMaxBlockSize);
    FUZZ_CHECK(map.blocks.size() <= kMaxBlockCount);
    FUZZ_CHECK(map.blocks.size() == (length + map.blockSize - 1) / map.blockSize);
    FUZZ_CHECK(size == kBlockMapHeaderBytes + map.blocks.size() * kBlockMapEntryBytes);
    return 0;
}
