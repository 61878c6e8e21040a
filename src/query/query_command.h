#pragma once

// The qv-query command line and run, apart from main so tests can call it.

#include <ostream>
#include <string>
#include <vector>

extern const char* const kQueryUsage;

// Runs qv-query with the arguments after the program name. Returns the exit
// status: 0 when every server answered, 1 when one did not, 2 on a usage error.
int runQueryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
