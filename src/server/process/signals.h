#pragma once

// How the process reacts to signals: SIGINT and SIGTERM ask the running server
// to stop after its current tick; SIGPIPE is ignored, so that writing the log to
// a pipe whose reader has gone fails quietly instead of ending the process.

class GameServer;

// Installs the handlers. Called before the server starts, so that a stop request
// that comes while it starts, or just after its start-up line, is not lost.
void installSignalHandlers();

// Points the handlers at a server for as long as it lives. A stop request that
// came before is applied at once; when the target goes (before the server
// does), the handlers reach no server any more.
class SignalTarget {
  public:
    explicit SignalTarget(GameServer& server);
    ~SignalTarget();
    SignalTarget(const SignalTarget&) = delete;
    SignalTarget& operator=(const SignalTarget&) = delete;
};
