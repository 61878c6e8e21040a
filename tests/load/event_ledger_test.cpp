// The check that every simulated player gets every event once: what counts as
// lost, as two events under one id, and what is rightly not owed.

#include "load/event_ledger.h"

#include <gtest/gtest.h>

namespace {

net::Event message(uint32_t id, const std::string& text) {
    net::Event e;
    e.id = id;
    e.kind = uint8_t(net::EventKind::Message);
    e.text = text;
    return e;
}

net::Event shot(uint32_t id, uint8_t shooter) {
    net::Event e;
    e.id = id;
    e.kind = uint8_t(net::EventKind::Shot);
    e.who = shooter;
    return e;
}

// Two players: A in slot 0 joined at event 1, B in slot 1 at event 2.
struct TwoPlayers : testing::Test {
    void SetUp() override {
        a = ledger.addPlayer();
        b = ledger.addPlayer();
        ledger.receive(a, message(1, "A joined"));
        ledger.joined(a, 0, 1);
        ledger.receive(a, message(2, "B joined"));
        ledger.receive(b, message(2, "B joined"));
        ledger.joined(b, 1, 2);
    }
    EventLedger ledger;
    size_t a = 0, b = 0;
};

TEST_F(TwoPlayers, RepeatsAreHandedOnOnceAndEverythingOwedArrived) {
    EXPECT_FALSE(ledger.receive(a, message(2, "B joined")));
    EXPECT_TRUE(ledger.receive(a, shot(3, 1)));  // B's shot: not owed to B
    EXPECT_TRUE(ledger.receive(b, message(4, "x")));
    EXPECT_TRUE(ledger.receive(a, message(4, "x")));
    EXPECT_FALSE(ledger.receive(b, message(4, "x")));
    EXPECT_EQ(ledger.highest(b), 4u);
    ledger.settle();
    EXPECT_EQ(ledger.delivered, 6u);
    EXPECT_EQ(ledger.lost, 0u);
    EXPECT_EQ(ledger.conflicting, 0u);
}

TEST_F(TwoPlayers, AnOwedEventSkippedBeforeALaterOneIsLost) {
    ledger.receive(a, message(3, "x"));
    ledger.receive(a, message(4, "y"));
    ledger.receive(b, message(4, "y"));  // B never got 3
    ledger.settle();
    EXPECT_EQ(ledger.lost, 1u);
}

TEST_F(TwoPlayers, EventsBeforeAJoinAndInFlightAtTheEndAreNotOwed) {
    ledger.receive(a, message(3, "x"));  // B has not got it yet and nothing after it
    ledger.settle();
    EXPECT_EQ(ledger.lost, 0u);
    // Event 1 came before B joined; A's own shots never come back to A.
    ledger.receive(b, shot(5, 0));
    ledger.receive(b, message(3, "x"));
    ledger.receive(a, message(6, "z"));
    ledger.receive(b, message(6, "z"));
    ledger.settle();
    EXPECT_EQ(ledger.lost, 0u);
    EXPECT_EQ(ledger.late, 1u);  // 3 reached B after 5
}

TEST_F(TwoPlayers, OneIdWithTwoEventsIsCaughtWithinAndAcrossPlayers) {
    ledger.receive(a, message(3, "x"));
    ledger.receive(a, message(3, "changed"));
    EXPECT_EQ(ledger.conflicting, 1u);
    ledger.receive(b, message(3, "other"));
    ledger.settle();
    EXPECT_EQ(ledger.conflicting, 2u);
}

TEST_F(TwoPlayers, AFailedPlayerIsNeitherCheckedNorWaitedFor) {
    size_t c = ledger.addPlayer();  // never joins
    ledger.receive(a, message(3, "x"));
    ledger.receive(a, message(4, "y"));
    ledger.receive(b, message(4, "y"));
    ledger.settle();
    EXPECT_EQ(ledger.lost, 0u) << "waits while a player has not joined";
    ledger.leave(c);
    ledger.settle();
    EXPECT_EQ(ledger.lost, 1u);
}

}  // namespace

TEST(EventLedgerFlood, APlayerWaitingForItsJoinHoldsABoundedLedger) {
    // A server that floods events, newest first, and never sends the join message.
    EventLedger ledger;
    size_t waiting = ledger.addPlayer();
    const uint32_t flood = uint32_t(EventLedger::kMaxUnsettled) + 5000;
    for (uint32_t id = flood; id >= 1; --id) ledger.receive(waiting, message(id, "flood"));
    ledger.settle();
    EXPECT_EQ(ledger.unsettled(waiting), EventLedger::kMaxUnsettled);
    // The join message still counts once it comes.
    EXPECT_TRUE(ledger.receive(waiting, message(flood + 1, "P joined")));
}
