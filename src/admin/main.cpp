// qv-admin: steers a running server through its admin socket, one command or a
// console of them.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "admin/admin_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return runAdminCommand(args, std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) != 0);
}
