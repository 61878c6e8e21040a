// qv-load: simulated players that join a server, download its map, move and
// shoot, to tell an admin whether the server holds a full game.
#include <iostream>
#include <string>
#include <vector>

#include "load/load_options.h"
#include "load/load_run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    LoadOptions options;
    std::string error;
    switch (readLoadOptions(args, options, error)) {
        case LoadCommand::Help:
            std::cout << kLoadUsage;
            return 0;
        case LoadCommand::UsageError:
            std::cerr << "qv-load: " << error << '\n' << kLoadUsage;
            return 2;
        case LoadCommand::Run:
            break;
    }
    return runLoad(options, std::cout, std::cerr);
}
