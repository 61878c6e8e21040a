// Answers for clients outside the game stream: the server info for server
// lists, and the map in play in numbered chunks.

#include <algorithm>
#include <cmath>

#include "server/core/game_server.h"

void GameServer::handleQuery(const NetAddress& from, ByteReader& reader) {
    net::Query query;
    if (!query.read(reader)) return;
    net::ServerInfo info;
    info.token = query.token;
    info.name = config.name;
    info.mode = config.mode;
    info.map = map.name;
    info.release = config.release;
    info.players = uint8_t(playerCount());
    info.maxPlayers = uint8_t(kMaxPlayers);
    info.bots = uint8_t(botCount());
    if (!intermission && timeLeft >= 0) {
        info.timeLeft = uint16_t(std::min(std::trunc(timeLeft), 65535.0f));
    }
    packet_.data.clear();
    net::writeHeader(packet_, net::PacketType::ServerInfo);
    info.write(packet_);
    send(from, packet_);
}

void GameServer::handleMapRequest(const NetAddress& from, ByteReader& reader) {
    net::MapRequest request;
    if (!request.read(reader)) return;
    size_t chunkCount = net::mapChunkCount(mapData.size());
    if (request.index >= chunkCount || request.mapRevision != mapRevision) return;

    size_t begin = size_t(request.index) * net::kMapChunkSize;
    size_t end = std::min(begin + net::kMapChunkSize, mapData.size());
    net::MapChunk chunk;
    chunk.index = request.index;
    chunk.chunkCount = uint16_t(chunkCount);
    chunk.mapRevision = mapRevision;
    chunk.bytes.assign(mapData.begin() + std::ptrdiff_t(begin),
                       mapData.begin() + std::ptrdiff_t(end));
    packet_.data.clear();
    net::writeHeader(packet_, net::PacketType::MapChunk);
    chunk.write(packet_);
    send(from, packet_);
}
