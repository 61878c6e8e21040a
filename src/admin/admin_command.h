#pragma once

// The qv-admin command line and run, apart from main so tests can call it.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

extern const char* const kAdminUsage;

// Runs qv-admin with the arguments after the program name. With a command in
// args it sends that one; without, it sends every line of in. prompt: show a
// prompt before each line read (in is a terminal). Returns the exit status: 0
// when every command succeeded, 1 when the server answered one with an error,
// 2 on a usage error or when the socket cannot be reached or fails.
int runAdminCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err, bool prompt);
