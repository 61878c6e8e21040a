// qv-query: asks game servers for their server info, as a server list or a
// monitoring check would.
#include <iostream>
#include <string>
#include <vector>

#include "query/query_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return runQueryCommand(args, std::cout, std::cerr);
}
