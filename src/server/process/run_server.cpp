#include "server/process/run_server.h"

#include <iostream>

int runServer(const LaunchSettings&, char**) {
    std::cerr << "Cannot start the server: the game server is not part of this build yet\n";
    return 1;
}
