/*
 * Turns the arguments into either a CommandLine or an exit status, printing help and errors on the
 * terminal on the way. parseCommandLine reads them against the OPTIONS table and, on success
 * alone, also stores the result in one function-local static, which commandLine() hands out by
 * reference. Until then that reference is to an empty optional.
 */
#include "app/window/command_line.h"

#include <wx/cmdline.h>
#include <wx/msgout.h>

#include <cstdio>

namespace kalvix {

namespace {

std::optional<CommandLine>& parsedCommandLine() {
    static std::optional<CommandLine> parsed;
    return parsed;
}

// The parser stops reading the table at the wxCMD_LINE_NONE entry, so that one stays last. No
// entry takes a positional parameter, so a bare word is a usage error.
const wxCmdLineEntryDesc OPTIONS[] = {
    {wxCMD_LINE_OPTION, "l", "lang", "language to be used for the application",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, "h", "help", "show this help message and exit", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_OPTION, nullptr, "port",
     "connect to this serial port at start; 'sim' starts the built-in simulator of 20 units; "
     "tcp://HOST:PORT and rfc2217://HOST:PORT reach a serial server's line",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "limits",
     "a limits file: values beyond a unit's limits are refused and nothing of them is sent; "
     "over the limits file ventaro.conf names",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "audit-log",
     "append a line to this file for every value the panel sends or refuses; "
     "over the audit log ventaro.conf names",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "print-config",
     "print what is made of ventaro.conf in the working directory as JSON and exit",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

}  // namespace

std::variant<CommandLine, CommandLineExit> parseCommandLine(int argc, char** argv) {
    wxCmdLineParser parser(OPTIONS, argc, argv);
    parser.SetSwitchChars("-");
    // Errors and help go to the terminal, never into a message box, and
    // before any window exists.
    wxMessageOutputStderr toStderr(stderr);
    wxMessageOutput* previous = wxMessageOutput::Set(&toStderr);
    // Passing false keeps Parse from printing the usage itself, so the branches below choose its
    // stream; it returns -1 for help and a positive number for a syntax error.
    const int result = parser.Parse(false);
    CommandLineExit exit{0};
    if (result == -1) {
        wxMessageOutputStderr toStdout(stdout);
        wxMessageOutput::Set(&toStdout);
        parser.Usage();
        // toStdout dies with this block, so the global target must not keep pointing at it.
        wxMessageOutput::Set(&toStderr);
    } else if (result != 0) {
        parser.Usage();
        exit.status = 2;
    }
    // Needed on success too, as toStderr is also a local.
    wxMessageOutput::Set(previous);
    if (result != 0) return exit;

    CommandLine line;
    wxString value;
    if (parser.Found("lang", &value)) line.lang = value.utf8_string();
    if (parser.Found("port", &value)) line.port = value.utf8_string();
    if (parser.Found("limits", &value)) line.limits = value.utf8_string();
    if (parser.Found("audit-log", &value)) line.auditLog = value.utf8_string();
    line.printConfig = parser.Found("print-config");
    parsedCommandLine() = line;
    return line;
}

const std::optional<CommandLine>& commandLine() { return parsedCommandLine(); }

}  // namespace kalvix
