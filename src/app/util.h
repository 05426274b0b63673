#pragma once
// Start-up helpers: the command line, the message catalog and the C locale
// that goes with it, the program's data folder, and measuring a text.
#include <wx/font.h>
#include <wx/string.h>
#include <wx/translation.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kalvix {

// The program version shown in the status bar.
inline constexpr const char* VERSION = "0.2";
// The gettext domain of the program's catalogs.
inline constexpr const char* CATALOG_DOMAIN = "kalvixui";

// What the command line asks for.
struct CommandLine {
    std::optional<std::string> lang;
    // A port to connect to at start; "sim" starts the built-in simulator.
    std::optional<std::string> port;
    bool printConfig = false;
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

// The name joined to the program's data folder: <prefix>/share/kalvix beside
// an installed program, else the build tree's data folder.
std::filesystem::path get_path(const std::string& name);

// The languages to look for, in order: the one given with -l, else what
// LANGUAGE (colon-separated), LC_ALL, LC_MESSAGES or LANG asks for (the
// first of them that is set), each also without its encoding and region.
std::vector<std::string> catalogLanguages(const std::optional<std::string>& lang);

// Loads the kalvixui catalog for the languages above from `localeDir`,
// installs it for the whole program (the toolkit's _()), and sets the C
// locale to match. Without a catalog every text stays as written. Returns the
// language folder whose catalog was loaded, if any.
std::optional<std::string> init_gettext(const std::optional<std::string>& lang,
                                        const std::filesystem::path& localeDir);
// The same with the command line's language and the data folder's catalogs.
std::optional<std::string> init_gettext();

// Only a catalog whose Language header reads exactly "de" switches every
// locale category to German (the user's default locale when the system lacks
// de_DE.utf8); anything else, no catalog included, gets "C". Returns the
// locale name set.
std::string set_locale(const wxTranslations* translation);

// The width of the text in the font, in pixels, as the screen draws it.
int get_text_width(const wxFont& font, const wxString& text);

}  // namespace kalvix
