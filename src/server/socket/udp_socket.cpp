/*
 * Wraps a Linux IPv4 UDP descriptor. It opens and binds the socket non-blocking with a large
 * receive buffer, sends and receives singly or in batches, and reads the buffer's load from the
 * system. NetAddress holds addresses in host order and is converted by toSockaddr at every system
 * call. The batched calls build arrays of up to 64 headers on the stack that point into the
 * caller's Datagram slots, so those bytes must stay alive for the call. Every operation checks for
 * a closed handle (-1) first and reports it as failure, 0 or -1.
 */
#include "server/socket/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kReceiveBufferRequest = 8 << 20;

sockaddr_in toSockaddr(const NetAddress& address) {
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_port = htons(address.port);
    raw.sin_addr.s_addr = htonl(address.ip);
    return raw;
}

// Datagrams never come near 2 GiB; larger counts are clamped so that the size
// handed to the system stays a valid signed 32-bit value.
size_t clampCount(size_t count) {
    return count > INT32_MAX ? size_t(INT32_MAX) : count;
}

}  // namespace

bool NetAddress::parse(const std::string& text, uint16_t defaultPort, NetAddress& out) {
    std::string host = text;
    uint16_t port = defaultPort;
    // Splitting at the last ':' makes "game:7777" give the host "game" and the port 7777; without
    // a colon, defaultPort is used.
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        // Digits only, as --port takes them: "123abc" or " 80" is no port.
        std::string digits = text.substr(colon + 1);
        // At most five digits keeps strtol well in range; the value check then rejects 0 and 65536
        // to 99999.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        long value = std::strtol(digits.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return false;
        port = static_cast<uint16_t>(value);
    }
    if (host.empty()) return false;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    // With AF_INET hints each result is IPv4, so the first one can be read as sockaddr_in; any
    // later ones are ignored.
    const auto* first = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    out.ip = ntohl(first->sin_addr.s_addr);
    out.port = port;
    freeaddrinfo(found);
    return true;
}

std::string NetAddress::toString() const {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
           std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255) + ":" +
           std::to_string(port);
}

UdpSocket::~UdpSocket() {
    close();
}

// The moved-from socket is left at -1, so only one object ever closes the descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle(other.handle) {
    other.handle = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor this socket held is closed first so that it does not leak.
        close();
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}

bool UdpSocket::open(uint16_t port, std::string* error, uint32_t localIp) {
    close();
    // Every failure goes through fail, which closes the descriptor, so open never leaves a
    // half-set-up socket behind.
    auto fail = [&](const char* word) {
        std::string reason = std::strerror(errno);  // read before anything else can change it
        if (error != nullptr) *error = std::string(word) + ": " + reason;
        close();
        return false;
    };

    // Not handed to the curl children of the updater, nor across a restart.
    handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return fail("socket");
    int fd = static_cast<int>(handle);
    int yes = 1;
    // This lets datagrams be sent to broadcast addresses.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    // Room for floods while the server sleeps between two reads or waits for a
    // busy CPU: 8 MiB hold 50 ms of 100,000 junk datagrams a second. A process
    // allowed to administer the network (CAP_NET_ADMIN) takes it whatever the
    // system's limit; others get at most net.core.rmem_max. The system doubles
    // the size for its bookkeeping; a smaller buffer is no error.
    int receiveBuffer = kReceiveBufferRequest;
    // The forcing option is tried first because it ignores the system's limit; when it is refused,
    // the ordinary option asks for the same size.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // The existing flags are kept and O_NONBLOCK is added, so a receive with nothing waiting
    // returns at once instead of blocking.
    int flags = fcntl(fd, F_GETFL, 0);
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail("non-blocking mode");
    sockaddr_in local = toSockaddr(NetAddress{localIp, port});
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail("bind");
    }
    return true;
}

void UdpSocket::close() {
    if (handle >= 0) ::close(static_cast<int>(handle));
    handle = -1;
}

bool UdpSocket::sendTo(const NetAddress& to, const uint8_t* bytes, size_t count) {
    if (handle < 0) return false;
    if (count > INT32_MAX) return false;
    sockaddr_in raw = toSockaddr(to);
    ssize_t sent = ::sendto(static_cast<int>(handle), bytes, count, 0,
                            reinterpret_cast<const sockaddr*>(&raw), sizeof raw);
    // A datagram is never split, so a short send counts as a failure.
    return sent >= 0 && static_cast<size_t>(sent) == count;
}

int32_t UdpSocket::receiveFrom(NetAddress& from, uint8_t* buffer, size_t capacity) {
    if (handle < 0) return -1;
    sockaddr_in raw{};
    socklen_t rawSize = sizeof raw;
    ssize_t got = ::recvfrom(static_cast<int>(handle), buffer, clampCount(capacity), 0,
                             reinterpret_cast<sockaddr*>(&raw), &rawSize);
    // On the non-blocking socket, an empty queue also ends here as -1 (EAGAIN), just like a real
    // error.
    if (got < 0) return -1;
    from.ip = ntohl(raw.sin_addr.s_addr);
    from.port = ntohs(raw.sin_port);
    // got is at most the clamped capacity, so it fits in int32_t.
    return static_cast<int32_t>(got);
}

size_t UdpSocket::sendMany(const Datagram* datagrams, size_t count) {
    if (handle < 0) return 0;
    constexpr size_t kBatch = 64;
    mmsghdr headers[kBatch];
    iovec parts[kBatch];
    sockaddr_in targets[kBatch];
    size_t sent = 0;
    size_t next = 0;
    while (next < count) {
        size_t batch = 0;
        // This fills at most 64 headers, and each one points at its own target and iovec in the
        // stack arrays.
        for (; batch < kBatch && next + batch < count; ++batch) {
            const Datagram& d = datagrams[next + batch];
            targets[batch] = toSockaddr(d.address);
            parts[batch] = {d.bytes, clampCount(d.size)};
            headers[batch] = {};
            headers[batch].msg_hdr.msg_name = &targets[batch];
            headers[batch].msg_hdr.msg_namelen = sizeof targets[batch];
            headers[batch].msg_hdr.msg_iov = &parts[batch];
            headers[batch].msg_hdr.msg_iovlen = 1;
        }
        int done = ::sendmmsg(static_cast<int>(handle), headers, static_cast<unsigned>(batch), 0);
        // Example: of 64 datagrams the system takes 10, so next advances 11 and the 11th is given
        // up; a result of -1 counts as 0 taken, so next advances 1.
        size_t taken = done > 0 ? size_t(done) : 0;
        // msg_len is compared with the iovec's length, so only datagrams that went out whole are
        // counted.
        for (size_t i = 0; i < taken; ++i) sent += headers[i].msg_len == parts[i].iov_len;
        // The system stops at the first datagram that fails; like a lone send, that
        // one is given up and the rest still go.
        next += taken < batch ? taken + 1 : taken;
    }
    return sent;
}

size_t UdpSocket::receiveMany(Datagram* datagrams, size_t count, size_t capacity) {
    if (handle < 0 || count == 0) return 0;
    constexpr size_t kBatch = 64;
    mmsghdr headers[kBatch];
    iovec parts[kBatch];
    sockaddr_in senders[kBatch];
    // One call fills at most the first 64 slots, however large count is.
    size_t batch = count < kBatch ? count : kBatch;
    for (size_t i = 0; i < batch; ++i) {
        // Each slot's bytes must already point at a buffer of at least capacity bytes.
        parts[i] = {datagrams[i].bytes, clampCount(capacity)};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &senders[i];
        headers[i].msg_hdr.msg_namelen = sizeof senders[i];
        headers[i].msg_hdr.msg_iov = &parts[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    int got =
        ::recvmmsg(static_cast<int>(handle), headers, static_cast<unsigned>(batch), 0, nullptr);
    // Both nothing waiting (EAGAIN on the non-blocking socket) and an error return 0.
    if (got <= 0) return 0;
    for (size_t i = 0; i < size_t(got); ++i) {
        datagrams[i].address.ip = ntohl(senders[i].sin_addr.s_addr);
        datagrams[i].address.port = ntohs(senders[i].sin_port);
        // msg_len is the number of bytes stored, already cut to capacity when the datagram was
        // longer.
        datagrams[i].size = headers[i].msg_len;
    }
    return size_t(got);
}

bool UdpSocket::receiveLoad(SocketLoad& load) const {
    if (handle < 0) return false;
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    // The system must return entries up to and including SK_MEMINFO_RCVBUF; a shorter table is
    // rejected instead of being read past its data.
    if (getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size <= SK_MEMINFO_RCVBUF * sizeof info[0]) {
        return false;
    }
    load.queued = info[SK_MEMINFO_RMEM_ALLOC];
    load.capacity = info[SK_MEMINFO_RCVBUF];
    // The drop count is read only when the table reaches it; otherwise load.dropped keeps the
    // value it had.
    if (size > SK_MEMINFO_DROPS * sizeof info[0]) load.dropped = info[SK_MEMINFO_DROPS];
    return true;
}

uint16_t UdpSocket::localPort() const {
    if (handle < 0) return 0;
    sockaddr_in raw{};
    socklen_t rawSize = sizeof raw;
    if (getsockname(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&raw), &rawSize) != 0) {
        return 0;
    }
    // For a socket opened on port 0, this is the port the system chose.
    return ntohs(raw.sin_port);
}
