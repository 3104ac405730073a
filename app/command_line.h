#pragma once

#include <string>
#include <variant>

#include "report/headless_run.h"

namespace Pelorin {

struct ShowVersion {};
struct ShowHelp {};
// A command line that cannot be run: the French line that says what is wrong with it.
struct UsageError {
    std::string problem;
};
// What the program is asked to do: trace with these options, show its version or its help, or
// say why the command line is wrong.
using Command = std::variant<ReportRequest, ShowVersion, ShowHelp, UsageError>;

// Reads the program's arguments (argv[0] is its name), as getopt does with GNU long options:
// options may come before or after the target, "--" ends them. Writes nothing, looks nothing
// up, and leaves `argv` as it is.
Command ParseCommandLine(int argc, const char* const argv[]);

// What --version and --help print on standard output.
std::string VersionText();
std::string HelpText();
// What standard error says of a usage error: the problem, the usage, and where to read more.
std::string UsageErrorText(const UsageError& error);

// The program with arguments: does what they ask, with no display needed. Returns the exit
// status.
int RunCommandLine(int argc, char* argv[]);

}  // namespace Pelorin
