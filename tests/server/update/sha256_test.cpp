/*
 * Checks the SHA-256 functions against the standard test vectors, against the system sha256sum
 * tool, and against each other. supportedEngines always lists the portable engine, and adds the
 * shaExtensions engine only when sha256Supports reports it. Every digest test therefore runs on
 * any processor, and the comparison test is skipped where there is a single engine. randomBytes
 * supplies repeatable input for the length sweep and for the files hashed from disk.
 */
#include "server/update/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_folder.h"

namespace {

std::vector<Sha256Engine> supportedEngines() {
    std::vector<Sha256Engine> engines{Sha256Engine::portable};
    if (sha256Supports(Sha256Engine::shaExtensions)) engines.push_back(Sha256Engine::shaExtensions);
    return engines;
}

// A given seed yields the same bytes on every run. Only the low 8 bits of each mt19937 output are
// kept.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// Binary mode keeps every byte unchanged on disk, so the digest from the file and the one from
// memory see the same input.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(Sha256, MatchesTheStandardTestVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "m"
         "nopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Each vector is hashed through the default sha256 and then through every engine available
    // here, and all must give the same digest.
    for (const Case& c : cases) {
        // The trace shows only the first 20 characters and the length, so the million-byte case
        // stays readable.
        SCOPED_TRACE(c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)");
        EXPECT_EQ(sha256(c.message.data(), c.message.size()), c.digest);
        for (Sha256Engine engine : supportedEngines()) {
            EXPECT_EQ(sha256With(engine, c.message.data(), c.message.size()), c.digest)
                << "engine " << static_cast<int>(engine);
        }
    }
}

TEST(Sha256, EmptyInputMayComeWithoutABuffer) {
    EXPECT_EQ(sha256(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Every length around the padding boundaries (55, 56, 63, 64 and their multiples),
// and a few multi-block runs, so the two block functions are compared everywhere.
TEST(Sha256, EnginesAgreeOnEveryLengthAroundBlockBoundaries) {
    if (!sha256Supports(Sha256Engine::shaExtensions)) {
        GTEST_SKIP() << "this processor has no SHA instructions";
    }
    std::vector<uint8_t> bytes = randomBytes(70000, 7);
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 260; ++length) lengths.push_back(length);
    // The larger lengths add long multi-block runs around 4096 and 65536 bytes. The last one,
    // 70000, uses the whole buffer.
    for (size_t length : {4095, 4096, 4097, 65535, 65536, 65537, 70000}) lengths.push_back(length);
    for (size_t length : lengths) {
        EXPECT_EQ(sha256With(Sha256Engine::portable, bytes.data(), length),
                  sha256With(Sha256Engine::shaExtensions, bytes.data(), length))
            << length << " bytes";
    }
}

TEST(Sha256File, MatchesTheSystemToolAndTheMemoryDigest) {
    TempFolder folder;
    // Sizes sit at and around 65536 and 131072, plus an odd 300007. Each file is seeded with its
    // own size, so each has different contents.
    for (size_t size : {0, 1, 65535, 65536, 65537, 131072, 300007}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        std::vector<uint8_t> bytes = randomBytes(size, static_cast<uint32_t>(size));
        std::filesystem::path path = folder / ("file-" + std::to_string(size));
        writeFile(path, bytes);

        ProcessResult tool = runProcess("sha256sum", {path.string()});
        ASSERT_EQ(tool.status, 0) << tool.err;
        // sha256sum prints the 64 hex digits first and the file name after them, so the first 64
        // characters are the digest.
        std::string expected = tool.out.substr(0, 64);

        EXPECT_EQ(sha256File(path.string()), expected);
        EXPECT_EQ(sha256(bytes.data(), bytes.size()), expected);
    }
}

// A missing file, a folder and the empty path all give the empty string rather than a digest.
TEST(Sha256File, UnopenablePathsGiveTheEmptyString) {
    TempFolder folder;
    EXPECT_EQ(sha256File((folder / "missing").string()), "");
    EXPECT_EQ(sha256File(folder.path().string()), "");
    EXPECT_EQ(sha256File(""), "");
}
