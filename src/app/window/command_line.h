#pragma once
// The program's command line: what it asks for, parsed with the toolkit's
// parser, and kept program-wide once parsed.
#include <optional>
#include <string>
#include <variant>

namespace kalvix {

// What the command line asks for.
struct CommandLine {
    std::optional<std::string> lang;
    // A port to connect to at start; "sim" starts the built-in simulator.
    std::optional<std::string> port;
    bool printConfig = false;
    // A limits file; over the one ventaro.conf names.
    std::optional<std::string> limits;
    // The audit log's file; over the one ventaro.conf names.
    std::optional<std::string> auditLog;
};

// The command line ends the program before it starts: --help (status 0, the
// usage on standard output) or a usage error (status 2, the error and the
// usage on standard error).
struct CommandLineExit {
    int status;
};

// Parses with the toolkit's parser; prints help and errors itself. Keeps a
// successful result program-wide (commandLine()).
std::variant<CommandLine, CommandLineExit> parseCommandLine(int argc, char** argv);
// The parsed command line; absent until parseCommandLine succeeded.
const std::optional<CommandLine>& commandLine();

}  // namespace kalvix
