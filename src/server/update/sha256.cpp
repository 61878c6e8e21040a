/*
 * Computes SHA-256 digests as lowercase hex text, of memory or of an open file. Hasher buffers
 * input into 64-byte blocks and hands whole blocks to a block function. That function is either
 * the portable one or, on x86 processors with SHA instructions, one built on those instructions.
 * fastestBlockFunction probes the processor once and keeps its choice for every later digest,
 * while sha256With runs the engine it is asked for. Both block functions take the same eight-word
 * state and produce the same digest.
 */
#include "server/update/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only on x86 targets; elsewhere only the portable block function is compiled.
#define QV_SHA256_X86 1
#endif

namespace {

using BlockFunction = void (*)(uint32_t state[8], const uint8_t* blocks, size_t count);

// The 64 SHA-256 round constants. The SHA-extension path reads them sixteen bytes at a time with
// an aligned load, which is why they are aligned to 16.
alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Callers pass shifts between 2 and 25, never 0, so the left shift by 32 - n stays below 32.
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t loadBigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// One round; the caller rotates the roles of the eight words instead of moving them.
inline void mixRound(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                     uint32_t g, uint32_t& h, uint32_t constantPlusWord) {
    // The choice function is written as g ^ (e & (f ^ g)) and the majority as (a & b) | (c & (a |
    // b)); each equals the standard form with fewer operations.
    uint32_t t1 =
        h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + constantPlusWord;
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    // Only d and h change: d becomes the next round's e, and h becomes its a. That is why each
    // call passes the eight words shifted one place to the right.
    h = t1 + t2;
}

void compressPortable(uint32_t state[8], const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        uint32_t w[64];
        // Each block's sixteen message words are read big-endian, then widened to 64 words, each
        // built from words 16, 15, 7 and 2 places back.
        for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(blocks + 4 * i);
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
        // After eight rounds the roles are back where they started, so the loop steps by 8 and the
        // unrolled body needs no copying.
        for (int i = 0; i < 64; i += 8) {
            mixRound(a, b, c, d, e, f, g, h, kRoundConstants[i] + w[i]);
            mixRound(h, a, b, c, d, e, f, g, kRoundConstants[i + 1] + w[i + 1]);
            mixRound(g, h, a, b, c, d, e, f, kRoundConstants[i + 2] + w[i + 2]);
            mixRound(f, g, h, a, b, c, d, e, kRoundConstants[i + 3] + w[i + 3]);
            mixRound(e, f, g, h, a, b, c, d, kRoundConstants[i + 4] + w[i + 4]);
            mixRound(d, e, f, g, h, a, b, c, kRoundConstants[i + 5] + w[i + 5]);
            mixRound(c, d, e, f, g, h, a, b, kRoundConstants[i + 6] + w[i + 6]);
            mixRound(b, c, d, e, f, g, h, a, kRoundConstants[i + 7] + w[i + 7]);
        }
        // Each block's result is added to the state it started from.
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
    }
}

#ifdef QV_SHA256_X86

// The processor's SHA instructions keep the state as two vectors, ABEF and CDGH, and
// run two rounds per instruction; message words go four to a vector.
__attribute__((target("sha,sse4.1"))) void compressShaExtensions(uint32_t state[8],
                                                                 const uint8_t* blocks,
                                                                 size_t count) {
    // Reverses the byte order within each 32-bit lane, doing for the vector loads what
    // loadBigEndian does for the portable path.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    // The state words a to h sit in memory order; these shuffles regroup them into abef and cdgh,
    // the two vectors the round instruction expects.
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (; count > 0; --count, blocks += 64) {
        // Kept so that the block's result can be added to the state it started from, as the
        // portable loop does.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
        for (int i = 0; i < 4; ++i) {
            __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i));
            words[i] = _mm_shuffle_epi8(raw, byteSwap);
        }
        // Sixteen groups of four rounds; the schedule for group g + 1 is finished
        // during group g, and its first half is prepared two groups earlier.
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            // words holds four groups in rotation: group g uses slot g & 3, so slot g & 3 is
            // rebuilt in place for group g + 4.
            const __m128i current = words[group & 3];
            __m128i message = _mm_add_epi32(
                current,
                _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
            // Each rnds2 runs two rounds using the low two lanes of message. The shuffle with 0x0e
            // then moves the upper two lanes down for the second pair.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // Groups 3 to 14 finish the schedule of groups 4 to 15, the only ones computed; group
            // 15 needs nothing further.
            if (group >= 3 && group <= 14) {
                __m128i& next = words[(group + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, words[(group - 1) & 3], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            message = _mm_shuffle_epi32(message, 0x0e);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
            // msg1 starts the schedule for group g + 3 in slot g - 1. Groups 1 to 12 cover groups
            // 4 to 15, and group 0 has no earlier slot.
            if (group >= 1 && group <= 12) {
                __m128i& previous = words[(group - 1) & 3];
                previous = _mm_sha256msg1_epu32(previous, current);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Reverses the regrouping made before the loop, so state holds a to h in memory order again,
    // just as compressPortable leaves it.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    dcba = _mm_blend_epi16(feba, dchg, 0xf0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

// Asks cpuid directly: clang 14's __builtin_cpu_supports does not know "sha".
bool processorHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 1 reports SSE4.1 in ECX, and leaf 7, subleaf 0 reports the SHA instructions in EBX;
    // both are required because compressShaExtensions is compiled for both.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1)) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_SHA) != 0;
}

#endif

// On other targets every engine maps to the portable function.
BlockFunction blockFunction(Sha256Engine engine) {
#ifdef QV_SHA256_X86
    if (engine == Sha256Engine::shaExtensions) return compressShaExtensions;
#else
    (void)engine;
#endif
    return compressPortable;
}

BlockFunction fastestBlockFunction() {
    // The local static probes once, on the first call; later calls return the stored choice.
    static const BlockFunction chosen = sha256Supports(Sha256Engine::shaExtensions)
                                            ? blockFunction(Sha256Engine::shaExtensions)
                                            : blockFunction(Sha256Engine::portable);
    return chosen;
}

// A digest fed in pieces of any size.
class Hasher {
  public:
    explicit Hasher(BlockFunction compress) : compress_(compress) {
        std::memcpy(state_, kInitialState, sizeof state_);
    }

    // Example: with 60 bytes pending and 10 added, 4 bytes complete and compress one block, no
    // whole blocks follow, and the last 6 bytes wait with pending_ at 6.
    void add(const uint8_t* data, uint64_t length) {
        if (length == 0) return;  // data may then be null, which memcpy must not see
        total_ += length;
        if (pending_ > 0) {
            size_t take = std::min<uint64_t>(64 - pending_, length);
            std::memcpy(buffer_ + pending_, data, take);
            pending_ += take, data += take, length -= take;
            if (pending_ < 64) return;
            compress_(state_, buffer_, 1);
            pending_ = 0;
        }
        size_t whole = length / 64;
        if (whole > 0) compress_(state_, data, whole);
        data += whole * 64, length -= whole * 64;
        if (length > 0) std::memcpy(buffer_, data, length);
        pending_ = length;
    }

    std::string finish() {
        // The closing 0x80, zeros up to 56 mod 64, then the bit length big-endian.
        uint64_t bits = total_ * 8;
        uint8_t tail[72] = {0x80};
        // Example: with 6 bytes pending, fill is 50, so 58 bytes complete one block. With 60
        // pending, fill is 60 and 68 bytes make two blocks. The largest tail, with 56 pending, is
        // 64 + 8 = 72 bytes, the size of tail.
        size_t fill = (pending_ < 56 ? 56 : 120) - pending_;
        for (int i = 0; i < 8; ++i) tail[fill + i] = uint8_t(bits >> (56 - 8 * i));
        add(tail, fill + 8);

        static const char kHex[] = "0123456789abcdef";
        std::string text(64, '0');
        for (int i = 0; i < 32; ++i) {
            // Each state word is written most significant byte first, giving 64 lowercase hex
            // characters.
            uint8_t byte = uint8_t(state_[i / 4] >> (24 - 8 * (i % 4)));
            text[2 * i] = kHex[byte >> 4];
            text[2 * i + 1] = kHex[byte & 15];
        }
        return text;
    }

  private:
    BlockFunction compress_;
    uint32_t state_[8];
    uint8_t buffer_[64];
    // Bytes waiting in buffer_, always below 64 between calls.
    size_t pending_ = 0;
    uint64_t total_ = 0;
};

}  // namespace

bool sha256Supports(Sha256Engine engine) {
    // The portable engine runs everywhere; only the SHA-instruction engine depends on the
    // processor.
    if (engine == Sha256Engine::portable) return true;
#ifdef QV_SHA256_X86
    static const bool has = processorHasShaExtensions();
    return has;
#else
    return false;
#endif
}

// Runs the named engine rather than the fastest one; on a non-x86 build this is always the
// portable function.
std::string sha256With(Sha256Engine engine, const void* data, uint64_t length) {
    Hasher hasher(blockFunction(engine));
    hasher.add(static_cast<const uint8_t*>(data), length);
    return hasher.finish();
}

std::string sha256(const void* data, uint64_t length) {
    Hasher hasher(fastestBlockFunction());
    hasher.add(static_cast<const uint8_t*>(data), length);
    return hasher.finish();
}

// Returns "" when the file cannot be opened, and never for an empty file, whose digest is still 64
// characters.
std::string sha256File(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string digest = sha256Fd(fd);
    ::close(fd);
    return digest;
}

std::string sha256Fd(int fd) {
    struct stat info;
    // A directory opens for reading on Linux but has no content to hash.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return "";
    Hasher hasher(fastestBlockFunction());
    // The file is read in 64 KiB pieces, so whole blocks go to the block function without passing
    // through Hasher's buffer.
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // end of file, or a failure after what was read
        hasher.add(buffer.data(), static_cast<uint64_t>(got));
    }
    return hasher.finish();
}
