/*
 * Builds, writes and reads the block map. MakeBlockMap reads the file block by block through the
 * caller's read function and takes, for each block, a RollingSum weak sum and an XXH3-128 strong
 * hash. SerializeBlockMap lays the result out as a fixed header followed by entries. ParseBlockMap
 * checks a received map field by field against the header rules and against the list's length and
 * MD5 before filling the caller's map.
 */
#include "planning/BlockMap.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace {

constexpr char kMagic[4] = {'Z', 'V', 'B', 'M'};

// Appends the low bytes bytes of value, least significant first; GetLe reads them back the same
// way.
void PutLe(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t GetLe(std::string_view in, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
    return value;
}

// Zero is excluded explicitly, since 0 & (0 - 1) is also 0.
bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// ASCII only, for the case-blind comparison of hex digests.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

// Example: fileLength 150000, blockSize 65536: block 2 starts at 131072 and is 18928 bytes long;
// block 3 starts past the end and is 0.
std::size_t BlockMap::BlockLength(std::size_t index) const
{
    const std::uint64_t offset = BlockOffset(index);
    return offset >= fileLength ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, fileLength - offset));
}

// m_outFactor becomes kMultiplier to the power window, modulo 2^32: the weight of the byte leaving
// in Roll. With window 2, bytes a, b give (a+1)M + (b+1); Roll(a, c) turns that into ((a+1)M +
// (b+1))M + (c+1) − M²(a+1) = (b+1)M + (c+1).
RollingSum::RollingSum(std::size_t window)
{
    for (std::size_t i = 0; i < window; ++i)
        m_outFactor *= kMultiplier;
}

// Starts a fresh sum and stores it, so a following Roll moves on from this window.
std::uint32_t RollingSum::Of(const unsigned char* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum = sum * kMultiplier + (data[i] + 1u);
    m_sum = sum;
    return sum;
}

StrongHash StrongHashOf(const void* data, std::size_t length)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, length));
    StrongHash hash;
    std::memcpy(hash.data(), canonical.digest, hash.size());
    return hash;
}

// Example: 8 GiB with the default 64 KiB gives 131072 blocks, which is over the limit; doubled to
// 128 KiB it gives 65536 and stops. A wanted size below 1024 is first raised to kMinBlockSize.
std::uint32_t BlockSizeFor(std::uint64_t length, std::uint32_t wanted)
{
    std::uint32_t size = std::clamp(wanted, kMinBlockSize, kMaxBlockSize);
    while (size < kMaxBlockSize && (length + size - 1) / size > kMaxBlockCount)
        size *= 2;
    return size;
}

std::optional<BlockMap> MakeBlockMap(const ReadAtFunction& read, std::uint64_t length, const std::string& md5,
                                     std::uint32_t blockSize)
{
    BlockMap map;
    map.fileLength = length;
    map.blockSize = BlockSizeFor(length, blockSize);
    std::copy_n(md5.begin(), std::min<std::size_t>(md5.size(), map.md5.size()), map.md5.begin());
    // Rounds up so that a short last block counts; zero length gives no blocks.
    const std::size_t count = static_cast<std::size_t>((length + map.blockSize - 1) / map.blockSize);
    map.blocks.reserve(count);
    std::vector<unsigned char> buffer(map.blockSize);
    RollingSum weak(map.blockSize);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t want = map.BlockLength(i);
        std::size_t have = 0;
        // Short reads continue at the next offset; a read returning 0 or less before the block is
        // full gives no map.
        while (have < want) {
            const std::int64_t n = read(buffer.data() + have, want - have, map.BlockOffset(i) + have);
            if (n <= 0)
                return std::nullopt;
            have += static_cast<std::size_t>(n);
        }
        map.blocks.push_back({weak.Of(buffer.data(), want), StrongHashOf(buffer.data(), want)});
    }
    return map;
}

std::string SerializeBlockMap(const BlockMap& map)
{
    // Header fields follow the order and widths of the layout: 4+2+1+1+8+4+4+32+8 = 64 bytes.
    std::string out(kMagic, sizeof kMagic);
    PutLe(out, kBlockMapVersion, 2);
    PutLe(out, kWeakSumPoly32, 1);
    PutLe(out, kStrongHashXxh3_128, 1);
    PutLe(out, map.fileLength, 8);
    PutLe(out, map.blockSize, 4);
    PutLe(out, map.blocks.size(), 4);
    out.append(map.md5.data(), map.md5.size());
    out.append(8, '\0');
    out.reserve(kBlockMapHeaderBytes + map.blocks.size() * kBlockMapEntryBytes);
    for (const BlockSums& block : map.blocks) {
        PutLe(out, block.weak, 4);
        out.append(reinterpret_cast<const char*>(block.strong.data()), block.strong.size());
    }
    return out;
}

BlockMapFault ParseBlockMap(std::string_view bytes, std::uint64_t expectedLength,
                            const std::array<char, 32>& expectedMd5, BlockMap& map)
{
    // The header length is checked first, so the fixed-offset reads below stay inside bytes.
    if (bytes.size() < kBlockMapHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return BlockMapFault::NotAMap;
    if (GetLe(bytes, 4, 2) != kBlockMapVersion)
        return BlockMapFault::NewerVersion;
    if (GetLe(bytes, 6, 1) != kWeakSumPoly32 || GetLe(bytes, 7, 1) != kStrongHashXxh3_128)
        return BlockMapFault::UnknownHash;
    const std::uint64_t length = GetLe(bytes, 8, 8);
    const std::uint64_t blockSize = GetLe(bytes, 16, 4);
    const std::uint64_t count = GetLe(bytes, 20, 4);
    // count is bounded here, before the byte check below multiplies it.
    if (!IsPowerOfTwo(blockSize) || blockSize < kMinBlockSize || blockSize > kMaxBlockSize || count > kMaxBlockCount)
        return BlockMapFault::BadBlockSize;
    if (count != (length + blockSize - 1) / blockSize ||
        bytes.size() != kBlockMapHeaderBytes + count * kBlockMapEntryBytes)
        return BlockMapFault::WrongLength;
    if (length != expectedLength)
        return BlockMapFault::NotThisFile;
    // Compares all 32 characters without regard to case.
    for (std::size_t i = 0; i < expectedMd5.size(); ++i)
        if (Lower(bytes[24 + i]) != Lower(expectedMd5[i]))
            return BlockMapFault::NotThisFile;

    // Filled in a local and moved in only at the end, so a refused map leaves the caller's map
    // untouched.
    BlockMap parsed;
    parsed.fileLength = length;
    parsed.blockSize = static_cast<std::uint32_t>(blockSize);
    std::copy_n(bytes.data() + 24, parsed.md5.size(), parsed.md5.begin());
    parsed.blocks.resize(static_cast<std::size_t>(count));
    std::size_t at = kBlockMapHeaderBytes;
    for (BlockSums& block : parsed.blocks) {
        block.weak = static_cast<std::uint32_t>(GetLe(bytes, at, 4));
        std::memcpy(block.strong.data(), bytes.data() + at + 4, block.strong.size());
        at += kBlockMapEntryBytes;
    }
    map = std::move(parsed);
    return BlockMapFault::None;
}
