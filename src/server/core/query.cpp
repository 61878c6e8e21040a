// Answers for clients outside the game stream: the server info for server
// lists, and the map in play in numbered chunks.

#include <algorithm>
#include <cmath>

#include "server/core/game_server.h"

void GameServer::handleQuery(const NetAddress& from, ByteReader& reader) {
    net::Query query;
    // A query that does not parse gets no reply at all.
    if (!query.read(reader)) return;
    net::ServerInfo info;
    // The asker's token goes back unchanged, so it can match this reply to its query.
    info.token = query.token;
    info.name = config_.name;
    info.mode = config_.mode;
    info.map = map_.def.name;
    info.release = config_.release;
    info.players = uint8_t(playerCount());
    info.maxPlayers = uint8_t(kMaxPlayers);
    info.bots = uint8_t(botCount());
    // Left at its default during an intermission or when no time is set. Otherwise it is cut to
    // whole seconds and capped to fit 16 bits, so 90.7 s sends 90.
    if (!match_.intermission && match_.timeLeft >= 0) {
        info.timeLeft = uint16_t(std::min(std::trunc(match_.timeLeft), 65535.0f));
    }
    send(from, info);
}

void GameServer::handleMapRequest(const NetAddress& from, ByteReader& reader) {
    net::MapRequest request;
    if (!request.read(reader)) return;
    size_t chunkCount = net::mapChunkCount(map_.encoded.size());
    // A request with an index past the last chunk, or for another map revision, is dropped
    // unanswered.
    if (request.index >= chunkCount || request.mapRevision != map_.revision) return;

    size_t begin = size_t(request.index) * net::kMapChunkSize;
    // Only the last chunk can be shorter than kMapChunkSize.
    size_t end = std::min(begin + net::kMapChunkSize, map_.encoded.size());
    net::MapChunk chunk;
    chunk.index = request.index;
    chunk.chunkCount = uint16_t(chunkCount);
    chunk.mapRevision = map_.revision;
    chunk.bytes.assign(map_.encoded.begin() + std::ptrdiff_t(begin),
                       map_.encoded.begin() + std::ptrdiff_t(end));
    send(from, chunk);
}
