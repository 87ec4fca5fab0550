#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The block map the publisher writes beside a big listed file: for each
// fixed-size block of the file a weak rolling sum and a strong hash, so that
// a client holding an older version can find which blocks it already has,
// at any byte offset, and fetch only the rest.
//
// Layout, little-endian, a header of kBlockMapHeaderBytes:
//   0  "ZVBM"                 magic
//   4  u16 format version     kBlockMapVersion
//   6  u8  weak sum           kWeakSumPoly32
//   7  u8  strong hash        kStrongHashXxh3_128
//   8  u64 file length
//   16 u32 block size         a power of two, kMinBlockSize..kMaxBlockSize
//   20 u32 block count        ceil(file length / block size)
//   24 32 bytes               the file's MD5 as the list gives it (hex text)
//   56 8 bytes                zero
// then per block: u32 weak sum, 16 bytes strong hash (XXH3-128, high half
// first, big-endian, as xxHash's canonical form). The last block may be short;
// its sums cover only its own bytes. Pure functions, any thread.

inline constexpr char kBlockMapSuffix[] = ".blockmap";
inline constexpr std::uint16_t kBlockMapVersion = 1;
inline constexpr std::uint8_t kWeakSumPoly32 = 1;
inline constexpr std::uint8_t kStrongHashXxh3_128 = 1;
inline constexpr std::size_t kBlockMapHeaderBytes = 64;
inline constexpr std::size_t kBlockMapEntryBytes = 20;
inline constexpr std::uint32_t kDefaultBlockSize = 64u * 1024;
inline constexpr std::uint32_t kMinBlockSize = 1024;
inline constexpr std::uint32_t kMaxBlockSize = 16u * 1024 * 1024;
// Blocks of one map at most (a 4 GiB file at 64 KiB), and so the most bytes
// a reader accepts for a map.
inline constexpr std::size_t kMaxBlockCount = 65536;
inline constexpr std::size_t kMaxBlockMapBytes = kBlockMapHeaderBytes + kMaxBlockCount * kBlockMapEntryBytes;
// Files below this size get no map from the publisher by default.
inline constexpr std::uint64_t kDefaultBlockMapThreshold = 4ull * 1024 * 1024;

using StrongHash = std::array<unsigned char, 16>;

struct BlockSums {
    std::uint32_t weak = 0;
    StrongHash strong{};
    bool operator==(const BlockSums&) const = default;
};

struct BlockMap {
    std::uint64_t fileLength = 0;
    std::uint32_t blockSize = kDefaultBlockSize;
    std::array<char, 32> md5{};
    std::vector<BlockSums> blocks;

    std::uint64_t BlockOffset(std::size_t index) const { return std::uint64_t{index} * blockSize; }
    std::size_t BlockLength(std::size_t index) const;
};

// The weak sum: a polynomial hash of the window's bytes (each plus one, so
// that runs of zeros count) modulo 2^32, rolled one byte at a time with one
// multiply and two adds.
class RollingSum {
public:
    explicit RollingSum(std::size_t window);
    std::uint32_t Of(const unsigned char* data, std::size_t length);
    // The window moves one byte: out leaves at its start, in joins at its end.
    std::uint32_t Roll(unsigned char out, unsigned char in)
    {
        m_sum = m_sum * kMultiplier + (in + 1u) - m_outFactor * (out + 1u);
        return m_sum;
    }
    std::uint32_t Value() const { return m_sum; }

    static constexpr std::uint32_t kMultiplier = 0x01000193u;

private:
    std::uint32_t m_outFactor = 1; // kMultiplier to the power window
    std::uint32_t m_sum = 0;
};

StrongHash StrongHashOf(const void* data, std::size_t length);

// Reads up to size bytes at offset into buffer: the count read (0 at the end),
// -1 on a failure.
using ReadAtFunction = std::function<std::int64_t(void* buffer, std::size_t size, std::uint64_t offset)>;

// The map of length bytes read through read. Nothing when a read fails or
// comes short.
std::optional<BlockMap> MakeBlockMap(const ReadAtFunction& read, std::uint64_t length, const std::string& md5,
                                     std::uint32_t blockSize = kDefaultBlockSize);

std::string SerializeBlockMap(const BlockMap& map);

// Why a map was refused. Stable values.
enum class BlockMapFault : int {
    None = 0,
    NotAMap = 1,        // wrong magic or too short for a header
    NewerVersion = 2,   // a format version this reader does not know
    UnknownHash = 3,    // a weak sum or strong hash this reader does not know
    BadBlockSize = 4,   // not a power of two within the limits, or too many blocks
    WrongLength = 5,    // block count or byte count not what the header says
    NotThisFile = 6,    // length or MD5 not the ones the list gives
};

// Reads a map; expectedLength and expectedMd5 are the list's (the digest
// compared without regard to case). Nothing but the map when it is accepted.
BlockMapFault ParseBlockMap(std::string_view bytes, std::uint64_t expectedLength,
                            const std::array<char, 32>& expectedMd5, BlockMap& map);

// The block size for a file of length bytes: at least wanted, doubled until
// the file has at most kMaxBlockCount blocks (so no map passes
// kMaxBlockMapBytes, whatever the file's size).
std::uint32_t BlockSizeFor(std::uint64_t length, std::uint32_t wanted = kDefaultBlockSize);
