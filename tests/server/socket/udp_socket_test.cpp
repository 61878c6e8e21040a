/*
 * Tests UdpSocket and NetAddress on loopback: single datagrams and their senders, binding to a
 * chosen local address, truncation, bind errors, reopening, closing, moving, and the receive
 * buffer's size and load, as well as parsing and printing addresses. Sockets open on port 0 so the
 * system picks free ports. Each receive that follows a send first waits with poll, so no test
 * depends on timing.
 */
#include "server/socket/udp_socket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7f000001;

// Waits until a datagram is waiting, so a test never sleeps and hopes.
bool waitReadable(const UdpSocket& socket, int milliseconds = 2000) {
    // poll returns 1 when the single descriptor is readable, 0 on timeout and -1 on error, so the
    // result is true only when a datagram waits within the time.
    pollfd fd{static_cast<int>(socket.handle), POLLIN, 0};
    return poll(&fd, 1, milliseconds) == 1;
}

class UdpSocketPair : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sender.open(0, &error)) << error;
        ASSERT_TRUE(receiver.open(0, &error)) << error;
        // The socket was opened on port 0, so a nonzero localPort shows that it reads back the
        // port the system chose.
        ASSERT_NE(receiver.localPort(), 0);
    }

    NetAddress receiverAddress() const { return {kLoopback, receiver.localPort()}; }

    UdpSocket sender;
    UdpSocket receiver;
};

}  // namespace

TEST_F(UdpSocketPair, DatagramArrivesWithTheSendersAddress) {
    const std::vector<uint8_t> bytes{'Q', 'V', 'G', '1', 7, 0, 255};
    ASSERT_TRUE(sender.sendTo(receiverAddress(), bytes.data(), bytes.size()));
    ASSERT_TRUE(waitReadable(receiver));

    NetAddress from;
    uint8_t buffer[64];
    int32_t size = receiver.receiveFrom(from, buffer, sizeof buffer);
    ASSERT_EQ(size, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), bytes);
    // from is filled with the loopback address and the sender's system-chosen port, and the reply
    // below goes to that address.
    EXPECT_EQ(from, (NetAddress{kLoopback, sender.localPort()}));

    // The answer goes back to the address the datagram came from.
    ASSERT_TRUE(receiver.sendTo(from, buffer, 2));
    ASSERT_TRUE(waitReadable(sender));
    EXPECT_EQ(sender.receiveFrom(from, buffer, sizeof buffer), 2);
    EXPECT_EQ(from, receiverAddress());
}

TEST_F(UdpSocketPair, ASocketBoundToALoopbackAddressSendsFromIt) {
    // Every address of 127.0.0.0/8 is this machine's: tests speak from many.
    const uint32_t other = 0x7F0A0B0C;  // 127.10.11.12
    UdpSocket bound;
    std::string error;
    ASSERT_TRUE(bound.open(0, &error, other)) << error;
    const uint8_t byte = 42;
    ASSERT_TRUE(bound.sendTo(receiverAddress(), &byte, 1));
    ASSERT_TRUE(waitReadable(receiver));
    NetAddress from;
    uint8_t buffer[8];
    EXPECT_EQ(receiver.receiveFrom(from, buffer, sizeof buffer), 1);
    EXPECT_EQ(from, (NetAddress{other, bound.localPort()}));
}

TEST_F(UdpSocketPair, NothingWaitingReturnsMinusOneWithoutBlocking) {
    NetAddress from{1, 2};
    uint8_t buffer[16];
    EXPECT_EQ(receiver.receiveFrom(from, buffer, sizeof buffer), -1);
    // When nothing waits, receiveFrom returns -1 and leaves from as it was, {1, 2} here.
    EXPECT_EQ(from, (NetAddress{1, 2}));
}

TEST_F(UdpSocketPair, EmptyDatagramReturnsZero) {
    uint8_t none = 0;
    ASSERT_TRUE(sender.sendTo(receiverAddress(), &none, 0));
    ASSERT_TRUE(waitReadable(receiver));
    NetAddress from;
    uint8_t buffer[16];
    // A zero-length datagram is told apart from nothing waiting: it returns 0 here, where nothing
    // waiting returns -1, and the sender's port is still reported.
    EXPECT_EQ(receiver.receiveFrom(from, buffer, sizeof buffer), 0);
    EXPECT_EQ(from.port, sender.localPort());
}

TEST_F(UdpSocketPair, LongDatagramIsCutAndItsRestLost) {
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(sender.sendTo(receiverAddress(), bytes.data(), bytes.size()));
    ASSERT_TRUE(waitReadable(receiver));

    NetAddress from;
    uint8_t buffer[10];
    ASSERT_EQ(receiver.receiveFrom(from, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
    // The 90 bytes that did not fit are lost with their datagram and are not kept for the next
    // read.
    EXPECT_EQ(receiver.receiveFrom(from, buffer, sizeof buffer), -1);
}

TEST_F(UdpSocketPair, PortInUseFailsWithTheBindError) {
    UdpSocket second;
    std::string error;
    EXPECT_FALSE(second.open(receiver.localPort(), &error));
    // The error text is "bind: " followed by the system's message for an address in use, and a
    // failed open leaves handle at -1.
    EXPECT_EQ(error, std::string("bind: ") + std::strerror(EADDRINUSE));
    EXPECT_EQ(second.handle, -1);
    // A null error pointer is accepted, and the open still fails.
    EXPECT_FALSE(second.open(receiver.localPort(), nullptr));  // no error text wanted
}

TEST_F(UdpSocketPair, OpeningAgainReplacesTheOpenSocket) {
    // The old descriptor must be closed first, or the port would still be taken.
    uint16_t port = receiver.localPort();
    std::string error;
    ASSERT_TRUE(receiver.open(port, &error)) << error;
    EXPECT_EQ(receiver.localPort(), port);
}

TEST_F(UdpSocketPair, ReceiveLoadCountsWhatWaits) {
    SocketLoad load;
    ASSERT_TRUE(receiver.receiveLoad(load));
    EXPECT_EQ(load.queued, 0u);
    EXPECT_GT(load.capacity, 0u);
    uint8_t bytes[36] = {};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sender.sendTo(receiverAddress(), bytes, sizeof bytes));
    ASSERT_TRUE(waitReadable(receiver));
    ASSERT_TRUE(receiver.receiveLoad(load));
    // queued must be at least the 360 payload bytes. The system's per-datagram bookkeeping can
    // only raise it, so the check uses GE rather than EQ.
    EXPECT_GE(load.queued, 10 * sizeof bytes) << "each datagram counts with its bookkeeping";
    NetAddress from;
    while (receiver.receiveFrom(from, bytes, sizeof bytes) >= 0) {
    }
    ASSERT_TRUE(receiver.receiveLoad(load));
    EXPECT_EQ(load.queued, 0u);
    receiver.close();
    // After close, receiveLoad returns false.
    EXPECT_FALSE(receiver.receiveLoad(load));
}

TEST_F(UdpSocketPair, TheReceiveBufferIsAsLargeAsTheSystemAllowsUpTo8MiB) {
    // Floods are absorbed by the buffer while the server waits for the CPU.
    std::ifstream limitFile("/proc/sys/net/core/rmem_max");
    size_t limit = 0;
    // Reads the system's largest allowed receive buffer; the test fails outright if /proc does not
    // provide it.
    ASSERT_TRUE(limitFile >> limit);
    SocketLoad load;
    ASSERT_TRUE(receiver.receiveLoad(load));
    // The system doubles what it grants, for its bookkeeping.
    EXPECT_GE(load.capacity, 2 * std::min<size_t>(limit, size_t(8) << 20));
}

TEST_F(UdpSocketPair, ClosedSocketRefusesEverythingAndClosesTwice) {
    uint16_t port = receiver.localPort();
    receiver.close();
    // A second close is accepted, and localPort then reports 0.
    receiver.close();
    EXPECT_EQ(receiver.handle, -1);
    EXPECT_EQ(receiver.localPort(), 0);

    uint8_t byte = 1;
    NetAddress from;
    EXPECT_FALSE(receiver.sendTo({kLoopback, port}, &byte, 1));
    EXPECT_EQ(receiver.receiveFrom(from, &byte, 1), -1);

    // The port is free again.
    UdpSocket other;
    std::string error;
    // Opening the old port succeeds, which shows that close released it.
    EXPECT_TRUE(other.open(port, &error)) << error;
}

TEST_F(UdpSocketPair, MovedSocketKeepsTheDescriptorAndTheSourceLetsGo) {
    uint16_t port = receiver.localPort();
    UdpSocket moved(std::move(receiver));
    // The source is left with handle -1, while the new socket keeps the port.
    EXPECT_EQ(receiver.handle, -1);
    EXPECT_EQ(moved.localPort(), port);

    UdpSocket assigned;
    ASSERT_TRUE(assigned.open(0, nullptr));
    // Move assignment onto a socket that is already open: the target takes the moved port, and the
    // datagram sent to that port below reaches it.
    assigned = std::move(moved);
    EXPECT_EQ(moved.handle, -1);
    EXPECT_EQ(assigned.localPort(), port);

    uint8_t byte = 9;
    ASSERT_TRUE(sender.sendTo({kLoopback, port}, &byte, 1));
    ASSERT_TRUE(waitReadable(assigned));
    NetAddress from;
    EXPECT_EQ(assigned.receiveFrom(from, &byte, 1), 1);
}

TEST(NetAddress, ParseTable) {
    struct Case {
        const char* text;
        uint16_t defaultPort;
        bool ok;
        uint16_t port;  // when ok; the address is always the loopback one
    };
    // The port after the last colon must be plain decimal digits from 1 to 65535. Leading zeros
    // are accepted; signs, spaces, 0, overflow, and an empty host or port are refused.
    const Case cases[] = {
        {"127.0.0.1", 27777, true, 27777},
        {"127.0.0.1:40000", 27777, true, 40000},
        {"localhost:40000", 27777, true, 40000},
        {"localhost", 0, true, 0},  // the default port is not range-checked
        {"127.0.0.1:1", 27777, true, 1},
        {"127.0.0.1:65535", 27777, true, 65535},
        {"127.0.0.1:00042", 27777, true, 42},
        // Digits only, as --port takes them.
        {"127.0.0.1:123abc", 27777, false, 0},
        {"127.0.0.1: 42", 27777, false, 0},
        {"127.0.0.1:+42", 27777, false, 0},
        {"127.0.0.1:0", 27777, false, 0},
        {"127.0.0.1:65536", 27777, false, 0},
        {"127.0.0.1:70000", 27777, false, 0},
        {"127.0.0.1:-5", 27777, false, 0},
        {"127.0.0.1:abc", 27777, false, 0},
        {"127.0.0.1:", 27777, false, 0},
        {"127.0.0.1:99999999999", 27777, false, 0},
        {":27777", 27777, false, 0},
        {"", 27777, false, 0},
        // Only the last colon splits: the host "127.0.0.1:80" does not resolve.
        {"127.0.0.1:80:90", 27777, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NetAddress untouched{1, 2};
        NetAddress out = untouched;
        EXPECT_EQ(NetAddress::parse(c.text, c.defaultPort, out), c.ok);
        // On failure out keeps {1, 2}, so parse writes the address only when it succeeds.
        EXPECT_EQ(out, c.ok ? (NetAddress{kLoopback, c.port}) : untouched);
    }
}

TEST(NetAddress, ToStringTable) {
    struct Case {
        NetAddress address;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0}, "0.0.0.0:0"},
        {{kLoopback, 1}, "127.0.0.1:1"},
        {{0xc0a80114, 27777}, "192.168.1.20:27777"},
        {{0x0a000005, 40000}, "10.0.0.5:40000"},
        {{0xffffffff, 65535}, "255.255.255.255:65535"},
    };
    // toString prints the address with its highest byte first, followed by a colon and the port in
    // decimal.
    for (const Case& c : cases) EXPECT_EQ(c.address.toString(), c.text);
}

TEST(NetAddress, EqualOnlyWhenAddressAndPortAgree) {
    EXPECT_EQ((NetAddress{kLoopback, 5}), (NetAddress{kLoopback, 5}));
    EXPECT_NE((NetAddress{kLoopback, 5}), (NetAddress{kLoopback, 6}));
    EXPECT_NE((NetAddress{kLoopback, 5}), (NetAddress{kLoopback + 1, 5}));
}
