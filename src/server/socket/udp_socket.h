#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An IPv4 address and UDP port, both in host byte order; clients are known by it.
struct NetAddress {
    uint32_t ip = 0;  // the first dotted octet is the most significant byte
    uint16_t port = 0;

    // Reads "host" or "host:port" (split at the last ':'); the host goes through the
    // system resolver. A port given is 1 to 65535 in decimal digits and nothing else.
    // out is left unchanged on false.
    static bool parse(const std::string& text, uint16_t defaultPort, NetAddress& out);

    // "a.b.c.d:port" in decimal.
    std::string toString() const;

    bool operator==(const NetAddress&) const = default;
};

// One datagram of a batch: where it goes or came from, and its bytes.
struct Datagram {
    NetAddress address;
    uint8_t* bytes = nullptr;
    size_t size = 0;  // to send: the bytes' count; received: the size, cut to capacity
};

// How full the socket's receive buffer is, in the system's accounting: each
// datagram counts with its bookkeeping, several hundred bytes for a small one.
struct SocketLoad {
    size_t queued = 0;
    size_t capacity = 0;
    uint64_t dropped = 0;  // datagrams the system dropped for want of room, since it opened
};

// A non-blocking IPv4 UDP socket bound on all interfaces. It owns its descriptor.
class UdpSocket {
  public:
    int64_t handle = -1;  // the descriptor, -1 when closed

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // Closes any socket already open, then opens and binds a new one, asking
    // for a receive buffer of 8 MiB (as far as the system allows). It is bound on all interfaces,
    // or on the address localIp when that is not 0 (a client on one of the loopback addresses, for
    // instance). On failure error (when not null) gets "socket", "non-blocking mode" or "bind", ":
    // " and the system's text, and the socket is left closed.
    bool open(uint16_t port, std::string* error, uint32_t localIp = 0);

    // Safe to call repeatedly.
    void close();

    // One datagram; true only when all count bytes went out. Not retried.
    bool sendTo(const NetAddress& to, const uint8_t* bytes, size_t count);

    // The size of the next waiting datagram, cut to capacity, with its sender in
    // from; -1 when the socket is closed, nothing is waiting, or receiving fails.
    int32_t receiveFrom(NetAddress& from, uint8_t* buffer, size_t capacity);

    // Sends each of count datagrams, several per system call; a datagram that fails
    // does not stop the others. Returns how many went out whole.
    size_t sendMany(const Datagram* datagrams, size_t count);

    // Receives up to count waiting datagrams in one system call, each into its
    // slot's bytes of at most capacity bytes, filling in size and address. Returns
    // how many were received: 0 when the socket is closed, nothing is waiting, or
    // receiving fails.
    size_t receiveMany(Datagram* datagrams, size_t count, size_t capacity);

    // Fills load; false when the socket is closed or the system cannot tell.
    bool receiveLoad(SocketLoad& load) const;

    // The port the socket is bound to (useful after opening port 0); 0 when closed.
    uint16_t localPort() const;
};
