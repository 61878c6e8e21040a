/*
 * Tests the server's answers to requests outside play. Any address can send an info query, and the
 * answer echoes its token. Map downloads come in fixed-size chunks and go only to connected
 * clients asking for the current map revision. requestChunk takes the first MapChunk among
 * everything answers() collects, so it can also show that none came, while fetchChunk waits for
 * one MapChunk directly. Tests join the chunks again and compare them with the server's encoded
 * map.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

class Query : public ServerTest {
  protected:
    void SetUp() override { start(); }

    // Returns nullopt when no MapChunk is among the answers, which is how tests show that a
    // request was refused.
    std::optional<net::MapChunk> requestChunk(TestClient& client, uint16_t index,
                                              uint8_t revision) {
        client.sendMapRequest(index, revision);
        for (const Packet& packet : answers(client)) {
            net::MapChunk chunk;
            if (packet.type == net::PacketType::MapChunk && packet.as(chunk)) return chunk;
        }
        return std::nullopt;
    }

    // A chunk that must come: waited for, without the marker query of answers().
    std::optional<net::MapChunk> fetchChunk(TestClient& client, uint16_t index, uint8_t revision) {
        client.sendMapRequest(index, revision);
        deliver();
        auto packet = client.receiveType(net::PacketType::MapChunk);
        net::MapChunk chunk;
        // Nothing received, or a packet that does not parse, both give nullopt.
        if (!packet || !packet->as(chunk)) return std::nullopt;
        return chunk;
    }
};

TEST_F(Query, AnyoneGetsTheServerInfoWithTheirToken) {
    auto human = join("Ann");
    for (int i = 0; i < 5; ++i) server.addBot();
    // The time left is sent in whole seconds, so 123.9 is reported as 123.
    server.setTimeLeft(123.9f);
    TestClient stranger(port());
    // An arbitrary token; the answer must carry it back unchanged.
    stranger.sendQuery(0xDEADBEEF);
    deliver();
    auto packet = stranger.receiveType(net::PacketType::ServerInfo);
    ASSERT_TRUE(packet);
    net::ServerInfo info;
    ASSERT_TRUE(packet->as(info));
    net::ServerInfo expected;
    expected.token = 0xDEADBEEF;
    expected.name = "test server";
    expected.mode = "ffa";
    expected.map = "arena";
    // One human and five bots.
    expected.players = 6;
    expected.maxPlayers = 32;
    expected.bots = 5;
    expected.timeLeft = 123;
    expected.release = "test-release";
    EXPECT_EQ(info, expected);

    // Ending the match starts the intermission, during which the time left is reported as 0.
    server.endMatch(kNoPlayer, 12);
    stranger.sendQuery(1);
    deliver();
    ASSERT_TRUE((packet = stranger.receiveType(net::PacketType::ServerInfo)));
    ASSERT_TRUE(packet->as(info));
    EXPECT_EQ(info.timeLeft, 0) << "no match time during the intermission";
}

TEST_F(Query, QueryWithoutTokenGetsNoAnswer) {
    TestClient stranger(port());
    // A query this malformed draws no packet at all, not even a ServerInfo.
    stranger.sendRaw({'Q', 'V', 'G', '1', 1, 0, 0, 0});
    EXPECT_TRUE(answers(stranger).empty());
}

TEST(MapChunks, CountCoversTheLastPartialChunk) {
    // The cases fit 1000-byte chunks: 2500 bytes need two whole chunks and a third of 500, 1001
    // needs two, and 0 needs none.
    const std::pair<size_t, size_t> cases[] = {
        {2500, 3}, {3000, 3}, {999, 1}, {1000, 1}, {1001, 2}, {1, 1}, {0, 0},
    };
    for (auto [size, count] : cases) EXPECT_EQ(net::mapChunkCount(size), count) << size;
}

TEST_F(Query, MapChunksCoverTheMapExactly) {
    for (const std::string& name : server.rotation()) {
        // A client of its own per map: the chunk past the end is asked for with a
        // marker query after it, and an address may ask 10 at once.
        auto client = join("Ann");
        MapDef map;
        std::string error;
        ASSERT_TRUE(server.loadMap(name, map, error)) << error;
        server.useMap(map);
        // Whole chunks, then the rest.
        size_t size = server.mapInPlay().encoded.size();
        // For the arena's 2707 bytes with 1000-byte chunks, this gives sizes 1000, 1000 and 707.
        std::vector<size_t> chunkSizes(size / net::kMapChunkSize, net::kMapChunkSize);
        if (size % net::kMapChunkSize) chunkSizes.push_back(size % net::kMapChunkSize);
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < chunkSizes.size(); ++i) {
            auto chunk = fetchChunk(*client, uint16_t(i), server.mapInPlay().revision);
            ASSERT_TRUE(chunk) << name << " chunk " << i;
            EXPECT_EQ(chunk->index, i);
            EXPECT_EQ(chunk->chunkCount, chunkSizes.size());
            EXPECT_EQ(chunk->mapRevision, server.mapInPlay().revision);
            EXPECT_EQ(chunk->bytes.size(), chunkSizes[i]);
            joined.insert(joined.end(), chunk->bytes.begin(), chunk->bytes.end());
        }
        EXPECT_EQ(joined, server.mapInPlay().encoded);
        // An index equal to the chunk count is one past the last chunk and gets no answer.
        EXPECT_FALSE(
            requestChunk(*client, uint16_t(chunkSizes.size()), server.mapInPlay().revision))
            << "a chunk past the end";
    }
}

TEST_F(Query, MapOfCurrentRevisionOnlyAndToConnectedClientsOnly) {
    auto client = join("Ann");
    // The revision from before the switch, which must be refused once the new map is in play.
    uint8_t old = server.mapInPlay().revision;
    MapDef next;
    std::string error;
    ASSERT_TRUE(server.loadMap("stacks", next, error));
    server.useMap(next);
    EXPECT_FALSE(requestChunk(*client, 0, old));
    auto chunk = requestChunk(*client, 0, server.mapInPlay().revision);
    ASSERT_TRUE(chunk);
    // Chunk 0 of the new revision must match the start of the new map's encoding.
    EXPECT_TRUE(
        std::equal(chunk->bytes.begin(), chunk->bytes.end(), server.mapInPlay().encoded.begin()));

    TestClient stranger(port());
    // A client that never joined gets no chunk, even for the current revision.
    EXPECT_FALSE(requestChunk(stranger, 0, server.mapInPlay().revision));
    client->sendRaw({'Q', 'V', 'G', '1', 3, 0, 0});  // the revision byte missing
    EXPECT_TRUE(answers(*client).empty());
}

TEST_F(Query, DownloadedMapDecodesToTheMapInPlay) {
    auto client = join("Ann");
    std::vector<uint8_t> bytes;
    uint16_t count = 1;
    // The count starts at 1 so the first request runs; each chunk then supplies the real count.
    for (uint16_t i = 0; i < count; ++i) {
        auto chunk = requestChunk(*client, i, server.mapInPlay().revision);
        ASSERT_TRUE(chunk);
        count = chunk->chunkCount;
        bytes.insert(bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
    MapDef decoded;
    ByteReader r(bytes.data(), bytes.size());
    // The joined bytes must decode to the same map the server is playing.
    ASSERT_TRUE(decoded.deserialize(r));
    EXPECT_EQ(decoded, server.map());
    EXPECT_EQ(bytes.size(), 2707u) << "the arena's encoding";
}

}  // namespace
