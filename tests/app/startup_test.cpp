// Start-up: the command line through the toolkit's parser, and the catalog
// and C locale that a language gives.
#include "app/window/command_line.h"
#include "app/window/localisation.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/intl.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kalvix {
namespace {

// Checks what parseCommandLine makes of a command line, either the options read or an exit status,
// and then which languages catalogLanguages lists and what init_gettext does to translations and
// number format. Argv turns a list of strings into the argc and argv that a main function gets.
// The catalog tests change the environment and the C locale of the whole process, so they clear
// the language variables before they start.
struct Argv {
    explicit Argv(std::vector<std::string> args) : _args(std::move(args)) {
        // The program name goes in before the pointers are taken, because an insertion can move
        // the strings and leave earlier pointers dangling.
        _args.insert(_args.begin(), "kalvix");
        for (auto& arg : _args) _pointers.push_back(arg.data());
        // argv ends in a null pointer that argc does not count: {"-l", "de"} gives an argc of 3
        // and four pointers.
        _pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(_args.size()); }
    char** argv() { return _pointers.data(); }

  private:
    std::vector<std::string> _args;
    // These point into the strings of _args and hold as long as that vector is left unchanged.
    std::vector<char*> _pointers;
};

struct LineCase {
    std::vector<std::string> args;
    std::optional<std::string> lang;
    std::optional<std::string> port;
    bool printConfig;
};

TEST(CommandLine, OptionsAreRead) {
    const LineCase cases[] = {
        {{}, std::nullopt, std::nullopt, false},
        {{"-l", "de"}, "de", std::nullopt, false},
        {{"--lang", "de"}, "de", std::nullopt, false},
        {{"--lang=fr"}, "fr", std::nullopt, false},
        {{"--port", "sim"}, std::nullopt, "sim", false},
        {{"--port=/dev/ttyUSB0", "-l", "de", "--print-config"}, "de", "/dev/ttyUSB0", true},
    };
    for (const LineCase& c : cases) {
        Argv argv(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto result = parseCommandLine(argv.argc(), argv.argv());
        ASSERT_TRUE(std::holds_alternative<CommandLine>(result));
        const auto& line = std::get<CommandLine>(result);
        EXPECT_EQ(line.lang, c.lang);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.printConfig, c.printConfig);
    }
}

// Asking for help ends with status 0. An unknown option, a stray word or an option without its
// value ends with 2, even when a valid option follows, as in -x -l de.
TEST(CommandLine, HelpAndErrorsEndTheProgram) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"-h"}, 0}, {{"--help"}, 0}, {{"--bogus"}, 2},        {{"stray"}, 2},
        {{"-l"}, 2}, {{"--port"}, 2}, {{"-x", "-l", "de"}, 2},
    };
    for (const auto& [args, status] : cases) {
        Argv argv(args);
        SCOPED_TRACE(testing::PrintToString(args));
        auto result = parseCommandLine(argv.argc(), argv.argv());
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
        EXPECT_EQ(std::get<CommandLineExit>(result).status, status);
    }
}

// Languages come from -l alone, else from the first of the four variables
// that is set.
TEST(Catalog, LanguagesComeFromTheOptionOrTheEnvironment) {
    const char* variables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // Cleared first, so that the environment the tests are started from does not decide the
    // result.
    for (const char* v : variables) unsetenv(v);
    EXPECT_TRUE(catalogLanguages(std::nullopt).empty());
    // A locale name is tried from the most specific form to the plainest: with its encoding, with
    // its country, then the language alone.
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(catalogLanguages(std::nullopt),
              (std::vector<std::string>{"fr_FR.UTF-8", "fr_FR", "fr"}));
    // LANG is still set here, so the result also shows that LANGUAGE goes before it and is split
    // at the colon.
    setenv("LANGUAGE", "de:en", 1);
    EXPECT_EQ(catalogLanguages(std::nullopt), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(catalogLanguages("de_AT"), (std::vector<std::string>{"de_AT", "de"}));
    for (const char* v : variables) unsetenv(v);
}

// snprintf takes its decimal mark from the C locale, which makes the locale in force visible.
std::string formatted(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

struct LocaleCase {
    const char* name;
    const char* localeDir;
    std::optional<std::string> lang;
    std::string connect;  // how "Connect" reads
    std::string number;   // how 1.5 prints with "%.3f"
};

// The build compiled the German catalog, and a copy whose header says de_DE.
TEST(Catalog, OnlyTheLanguageHeaderDeSwitchesTheLocale) {
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    const LocaleCase cases[] = {
        {"-l de, header de", KALVIX_LOCALE_DIR, "de", "Verbinden", "1,500"},
        {"-l de_DE.UTF-8 finds de", KALVIX_LOCALE_DIR, "de_DE.UTF-8", "Verbinden", "1,500"},
        {"-l de, header de_DE", KALVIX_DE_DE_LOCALE_DIR, "de", "Verbinden", "1.500"},
        {"-l fr without a catalog", KALVIX_LOCALE_DIR, "fr", "Connect", "1.500"},
        {"no -l, no variables", KALVIX_LOCALE_DIR, std::nullopt, "Connect", "1.500"},
    };
    // Nothing is reset between cases: the third follows a German one, so its 1.500 also shows that
    // init_gettext takes the comma back.
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        init_gettext(c.lang, c.localeDir);
        EXPECT_EQ(wxGetTranslation("Connect").utf8_string(), c.connect);
        EXPECT_EQ(formatted(1.5), c.number);
    }
    set_locale(nullptr);
    EXPECT_EQ(formatted(1.5), "1.500");
}

}  // namespace
}  // namespace kalvix

// InitGoogleTest first takes its own flags out of argv. The toolkit object lives until
// RUN_ALL_TESTS has returned, so wxWidgets stays initialised for every test.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk()) return 1;
    return RUN_ALL_TESTS();
}
