// The configuration reader: one table of files, each with what the program
// makes of it (the JSON of --print-config) or the line it refuses; and the
// rule that the working directory decides which file is read.
#include "formats/config.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kalvix {
namespace {

// What an empty or missing file gives: the schema's sections and defaults.
const std::string COMMUNICATION_DEFAULTS = R"("communication":{"port":0,"baudrate":9600})";
// These three follow communication in the order validateConfig adds sections that the file lacks.
// Rows that fill one of them spell out the remaining ones instead.
const std::string EMPTY_SECTIONS = R"("keylayouts":{},"measurethreads":{},"watchlists":{})";
// Built from the two constants above, which works because the globals of one source file are
// initialized from top to bottom. Moving it above them would join strings that are not constructed
// yet.
const std::string DEFAULTS = "{" + COMMUNICATION_DEFAULTS + "," + EMPTY_SECTIONS + "}";

// Builds ,"F1":{},"F2":{} and so on up to F9. Each key brings its own leading comma, so a caller
// that starts an object with them has to cut the first character.
std::string fkeys() {
    std::string out;
    for (int key = 1; key <= 9; ++key) out += ",\"F" + std::to_string(key) + "\":{}";
    return out;
}

// The json text is compared exactly, so it also fixes the order of keys and whether a value is
// written as a number, a text or a list.
struct GoodFile {
    const char* name;
    std::string text;
    std::string json;
};

// Each text goes through parseConfig and then validateConfig. What the file gives comes first and
// in the file's order; defaults it lacks are added behind, which is why a row that sets only port
// ends its section with "baudrate":9600.
TEST(ConfigReader, GoodFilesGiveTheirValuesWithDefaultsAndTypes) {
    const GoodFile cases[] = {
        {"empty file", "", DEFAULTS},
        {"only comments and blanks", "# a comment\n\n   \t\n   # indented\n", DEFAULTS},
        {"integers are numbers", "[communication]\nport = 3\nbaudrate = 115200\n",
         R"({"communication":{"port":3,"baudrate":115200},)" + EMPTY_SECTIONS + "}"},
        {"a value above its limit stays as written",
         "[communication]\nport = 20\nbaudrate = 230400\n",
         R"({"communication":{"port":"20","baudrate":"230400"},)" + EMPTY_SECTIONS + "}"},
        {"a value that is no integer stays as written", "[communication]\nport = three # no\n",
         R"({"communication":{"port":"three","baudrate":9600},)" + EMPTY_SECTIONS + "}"},
        {"signs and quotes around an integer", "[communication]\nport = '-2'\nbaudrate = +300\n",
         R"({"communication":{"port":-2,"baudrate":300},)" + EMPTY_SECTIONS + "}"},
        {"CRLF line ends and indentation",
         "[communication]\r\n    port = 7\r\n\t baudrate = 19200   \r\n",
         R"({"communication":{"port":7,"baudrate":19200},)" + EMPTY_SECTIONS + "}"},
        {"comment after a value and quoted hashes",
         "[keylayouts]\ndefault = main # the usual one\ndefault-shift = \"a # b\"\n",
         R"({"keylayouts":{"default":"main","default-shift":"a # b"},)" + COMMUNICATION_DEFAULTS +
             R"(,"measurethreads":{},"watchlists":{}})"},
        {"a limits file named in the safety section, a list read as its text",
         "[safety]\nlimits = lab.limits, b\n",
         R"({"safety":{"limits":"lab.limits, b"},)" + COMMUNICATION_DEFAULTS + "," +
             EMPTY_SECTIONS + "}"},
        {"quotes of the other kind inside a quoted value",
         "[watchlists]\ndefault = 'say \"hi\"'\n[[w]]\ncaption = \"it's\"\n",
         R"({"watchlists":{"default":"say \"hi\"","w":{"caption":"it's"}},)" +
             COMMUNICATION_DEFAULTS + R"(,"keylayouts":{},"measurethreads":{}})"},
        {"nested sections, lists, and the nine function keys",
         "[keylayouts]\n  [[main]]\n  caption = Main\n    [[[F2]]]\n    command = LCA, 'L', "
         "\"1TA\"\n"
         "    watchlist = fast\n    test = x\n",
         std::string(
             R"({"keylayouts":{"main":{"caption":"Main","F2":{"command":["LCA","L","1TA"],"watchlist":["fast"],"test":"x"})") +
             R"(,"F1":{},"F3":{},"F4":{},"F5":{},"F6":{},"F7":{},"F8":{},"F9":{}}},)" +
             COMMUNICATION_DEFAULTS + R"(,"measurethreads":{},"watchlists":{}})"},
        {"a trailing comma and the lone comma make lists",
         "[keylayouts]\n[[k]]\n[[[F1]]]\ncommand = a,\nwatchlist = ,\n",
         R"({"keylayouts":{"k":{"F1":{"command":["a"],"watchlist":[]},"F2":{},"F3":{},"F4":{},"F5":{},"F6":{},"F7":{},"F8":{},"F9":{}}},)" +
             COMMUNICATION_DEFAULTS + R"(,"measurethreads":{},"watchlists":{}})"},
        {"a list where a text belongs stays as written", "[keylayouts]\ndefault = a, b # two\n",
         R"({"keylayouts":{"default":"a, b"},)" + COMMUNICATION_DEFAULTS +
             R"(,"measurethreads":{},"watchlists":{}})"},
        {"a thread without its required interval leaves it out",
         "[measurethreads]\ndefault = fast\n[[fast]]\ninterval = 100\n[[slow]]\n",
         R"({"measurethreads":{"default":"fast","fast":{"interval":100},"slow":{}},)" +
             COMMUNICATION_DEFAULTS + R"(,"keylayouts":{},"watchlists":{}})"},
        {"a section ends at a section of lower depth",
         "[watchlists]\n[[a]]\n[[[x]]]\ncommand = LCA\n[communication]\nport = 1\n[[deep]]\nkey = "
         "'v'\n",
         R"({"watchlists":{"a":{"x":{"command":"LCA"}}},"communication":{"port":1,"deep":{"key":"v"},"baudrate":9600},"keylayouts":{},"measurethreads":{}})"},
        {"keys outside the schema are kept", "top = 1\n[extra]\nlist = a, b\nempty =\n",
         R"({"top":"1","extra":{"list":["a","b"],"empty":""},)" + COMMUNICATION_DEFAULTS + "," +
             EMPTY_SECTIONS + "}"},
        {"blanks inside brackets, comment after a section, byte-order mark",
         "\xEF\xBB\xBF[ communication ] # odd\n[ [inner ] ]\n",
         R"({"communication":{"inner":{},"port":0,"baudrate":9600},)" + EMPTY_SECTIONS + "}"},
        {"control characters and stray bytes stay valid JSON", "a = x\x01y\xff\n",
         R"({"a":"x\u0001y\ufffd",)" + COMMUNICATION_DEFAULTS + "," + EMPTY_SECTIONS + "}"},
        {"no newline at the end", "[communication]\nport = 5",
         R"({"communication":{"port":5,"baudrate":9600},)" + EMPTY_SECTIONS + "}"},
    };
    for (const GoodFile& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal is caught for each row, so one bad row is reported under its name and the
        // remaining rows still run.
        try {
            ConfigSection root = parseConfig(c.text);
            // Works on the parsed tree in place: it adds the defaults and turns texts into numbers
            // or lists. Without this call the JSON below would lack the sections that the file
            // leaves out.
            validateConfig(root);
            EXPECT_EQ(configToJson(root), c.json);
        } catch (const ConfigParseError& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

// The layout is empty in the file, so the function keys can only come from validateConfig.
TEST(ConfigReader, NineFunctionKeysAppearUnderEveryKeyLayout) {
    ConfigSection root = parseConfig("[keylayouts]\n[[a]]\n");
    validateConfig(root);
    // Only the keylayouts section is printed, to keep the other defaults out of the comparison.
    // The substr(1) drops the comma ahead of "F1", which would follow the opening brace and make
    // the text invalid JSON.
    EXPECT_EQ(configToJson(*root.section("keylayouts")), "{\"a\":{" + fkeys().substr(1) + "}}");
}

// The error is the complete message, with the file name and a line number that counts from 1. The
// name ventaro.conf appears although only text is passed to parseConfig.
struct BadFile {
    const char* name;
    std::string text;
    std::string error;
};

// These errors come from parseConfig alone; validateConfig is not called. A wrong value in a
// well-formed line is therefore no case for this table.
TEST(ConfigReader, BadFilesAreRefusedWithTheirLine) {
    const BadFile cases[] = {
        {"duplicate key", "[communication]\nport = 1\n\nport = 2\n",
         "ventaro.conf:4: duplicate key 'port'"},
        {"duplicate section", "[a]\n[[b]]\n[[b]]\n", "ventaro.conf:3: duplicate section 'b'"},
        {"duplicate top section after a subsection", "[a]\n[[b]]\n[a]\n",
         "ventaro.conf:3: duplicate section 'a'"},
        {"a key and a section of one name", "a = 1\n[a]\n",
         "ventaro.conf:2: section 'a' has the name of a key"},
        {"a section too deep", "[a]\n[[[c]]]\n",
         "ventaro.conf:2: section 'c' at depth 3 has no section at depth 2 above it"},
        {"a subsection before any section", "[[b]]\n",
         "ventaro.conf:1: section 'b' at depth 2 has no section at depth 1 above it"},
        {"unbalanced brackets", "[[a]\n", "ventaro.conf:1: 2 opening but 1 closing brackets"},
        {"no closing bracket", "x = 1\n[a\n",
         "ventaro.conf:2: section name without closing bracket"},
        {"bracket inside a name", "[a[b]]\n", "ventaro.conf:1: bracket inside a section name"},
        {"text after the bracket", "[a] b\n",
         "ventaro.conf:1: text after the section's closing bracket"},
        {"empty section name", "[ ]\n", "ventaro.conf:1: empty section name"},
        {"a line that is nothing", "[a]\njust words\n",
         "ventaro.conf:2: not a key, a section or a comment"},
        {"a key without a name", " = 3\n", "ventaro.conf:1: key without a name"},
        {"an open quote", "a = 'open\n", "ventaro.conf:1: quoted value without closing quote"},
        {"text after a quote", "a = 'x' y\n", "ventaro.conf:1: text after a quoted value"},
        {"an empty list item", "a = x,,y\n", "ventaro.conf:1: list item without text"},
        {"CRLF counts lines alike", "[a]\r\n\r\nb\r\n",
         "ventaro.conf:3: not a key, a section or a comment"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseConfig(c.text);
            // Reached only when parseConfig did not throw, so a file that is wrongly accepted
            // fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigParseError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

// Runs in a fresh folder and returns to the old working directory after.
class WorkingDirectory : public ::testing::Test {
  protected:
    // The old directory is saved before the step that can fail, because TearDown runs even after a
    // failed SetUp and needs it. The working directory itself is not changed here; each test moves
    // into the folder when its files are ready.
    void SetUp() override {
        _old = std::filesystem::current_path();
        // Has to be a writable array: mkdtemp replaces the six X characters in place with the name
        // it created.
        char pattern[] = "/tmp/kalvix-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
    }
    void TearDown() override {
        // The working directory belongs to the whole process, so later tests would inherit it.
        // Leaving the folder first also means that the next line does not remove the directory the
        // process stands in.
        std::filesystem::current_path(_old);
        std::filesystem::remove_all(_dir);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // Config reads it. Opening truncates, which lets a test write the same path again and again.
    // Binary mode keeps line ends as given.
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Returns the JSON of the whole communication section, baudrate included, not just the port.
    static std::string port(const Config& config) {
        return configToJson(*config.root().section("communication"));
    }

    // The directory to return to, and the test's own folder, which TearDown removes with
    // everything in it.
    std::filesystem::path _old;
    std::filesystem::path _dir;
};

// The two files differ only in their port, so the 4 or 9 in the result tells which one was read.
TEST_F(WorkingDirectory, DecidesWhichFileIsRead) {
    std::filesystem::create_directories(_dir / "cwd");
    std::filesystem::create_directories(_dir / "other");
    write(_dir / "cwd" / "ventaro.conf", "[communication]\nport = 4\n");
    write(_dir / "other" / "ventaro.conf", "[communication]\nport = 9\n");

    std::filesystem::current_path(_dir / "cwd");
    Config config;
    EXPECT_EQ(port(config), R"({"port":4,"baudrate":9600})");

    std::filesystem::current_path(_dir / "other");
    // Looks for the file in the directory of this moment, not in the one where the Config was
    // constructed.
    config.reload();
    EXPECT_EQ(port(config), R"({"port":9,"baudrate":9600})");

    std::filesystem::current_path(_dir);
    // A missing file is no error, and nothing of the earlier reading survives: the port goes from
    // 9 back to 0.
    config.reload();
    EXPECT_EQ(port(config), R"({"port":0,"baudrate":9600})") << "no file: the defaults";
}

TEST_F(WorkingDirectory, AFileThatCannotBeParsedNamesItsLine) {
    write(_dir / "ventaro.conf", "[communication]\nport = 1\nport = 2\n");
    std::filesystem::current_path(_dir);
    try {
        // The constructor reads and parses the file, so the exception comes out of this
        // declaration.
        Config config;
        ADD_FAILURE() << "accepted";
    } catch (const ConfigParseError& error) {
        // The line is also available as a number, so a caller need not take it out of the message.
        EXPECT_EQ(error.line(), 3);
        EXPECT_EQ(std::string(error.what()), "ventaro.conf:3: duplicate key 'port'");
    }
}

TEST_F(WorkingDirectory, MqttIsReadOnlyFromItsOwnSection) {
    std::filesystem::current_path(_dir);
    write(_dir / "ventaro.conf", "[communication]\nport = 1\n");
    // The port under communication must not be taken for a broker's port; without an [mqtt]
    // section the result is empty.
    EXPECT_FALSE(Config().mqtt()) << "no section: nothing is published";

    // The bare section header is enough to switch publishing on, with the defaults checked below.
    write(_dir / "ventaro.conf", "[mqtt]\n");
    const auto defaults = Config().mqtt();
    // Stops the test on an empty result, which the lines below would otherwise dereference.
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->host, "localhost");
    EXPECT_EQ(defaults->port, 1883);
    EXPECT_EQ(defaults->prefix, "kalvix/v1");
    EXPECT_EQ(defaults->gateway, "");

    // Each value differs from the default checked above, so a key that was ignored would be
    // noticed. The prefix ends in a slash here and is expected back without it.
    write(_dir / "ventaro.conf",
          "[mqtt]\nhost = broker.lab\nport = 8883\nusername = lab1\n"
          "password_file = /etc/kalvix/pw\ntls_ca = /etc/ssl/ca.pem\nprefix = site/a/\n"
          "gateway = lab1\nclient_id = lab1-gw\n");
    const auto given = Config().mqtt();
    ASSERT_TRUE(given);
    EXPECT_EQ(given->host, "broker.lab");
    EXPECT_EQ(given->port, 8883);
    EXPECT_EQ(given->username, "lab1");
    EXPECT_EQ(given->passwordFile, "/etc/kalvix/pw");
    EXPECT_EQ(given->tlsCa, "/etc/ssl/ca.pem");
    EXPECT_EQ(given->prefix, "site/a") << "the topics add their own slash";
    EXPECT_EQ(given->gateway, "lab1");
    EXPECT_EQ(given->clientId, "lab1-gw");

    // 0 and 65536 lie just outside the valid ports 1 to 65535, and the third is no number at all.
    for (const char* port : {"0", "65536", "mqtt"}) {
        write(_dir / "ventaro.conf", std::string("[mqtt]\nhost = a\nport = ") + port + "\n");
        // Stands outside the try on purpose: a bad port must not stop the file from being read,
        // and the error comes only when mqtt() is asked for.
        const Config config;
        try {
            config.mqtt();
            ADD_FAILURE() << "port " << port << " accepted";
        } catch (const ConfigParseError& error) {
            EXPECT_EQ(error.line(), 3) << port;
        }
    }
}

TEST_F(WorkingDirectory, SafetySwitchesAreReadOrStopTheProgram) {
    std::filesystem::current_path(_dir);
    struct Case {
        const char* text;
        bool confirm;
        int countdown;
        bool alarmOff;
    };
    // Switches that are left out stay off and the countdown stays 3, even when the section exists
    // for another key. Yes, True and on all switch on, so case does not matter there. A countdown
    // of 0 is a valid value and must not be mistaken for a missing one.
    const Case good[] = {
        {"", false, 3, false},
        {"[safety]\nlimits = l.conf\n", false, 3, false},
        {"[safety]\nconfirm_laser_on = yes\n", true, 3, false},
        {"[safety]\nconfirm_laser_on = True\nlaser_on_countdown = 5\nalarm_laser_off = on\n", true,
         5, true},
        {"[safety]\nconfirm_laser_on = no\nlaser_on_countdown = 0\nalarm_laser_off = false\n",
         false, 0, false},
    };
    for (const Case& c : good) {
        SCOPED_TRACE(c.text);
        write(_dir / "ventaro.conf", c.text);
        // A new Config for each row reads the file just written, so no setting carries over from
        // the row before.
        const SafetySettings safety = Config().safety();
        EXPECT_EQ(safety.confirmLaserOn, c.confirm);
        EXPECT_EQ(safety.countdownSeconds, c.countdown);
        EXPECT_EQ(safety.alarmLaserOff, c.alarmOff);
    }
    write(_dir / "ventaro.conf", "[safety]\naudit_log = /var/log/kalvix/audit.jsonl\n");
    EXPECT_EQ(Config().auditLogFile(), "/var/log/kalvix/audit.jsonl");
    // The write above replaced the whole file, so the limits key of an earlier row is gone and no
    // name is given.
    EXPECT_EQ(Config().limitsFile(), std::nullopt);
    write(_dir / "ventaro.conf", "[safety]\nconfirm_laser_on = 1\n");
    EXPECT_EQ(Config().auditLogFile(), std::nullopt);
    // Looks at the section as it was read, without calling safety(). The 1 comes out as a number,
    // whereas the unknown key "top = 1" in the first table stays a text.
    EXPECT_EQ(configToJson(*Config().root().section("safety")), R"({"confirm_laser_on":1})");

    const std::pair<const char*, const char*> bad[] = {
        {"[safety]\nconfirm_laser_on = maybe\n",
         "ventaro.conf:2: [safety] confirm_laser_on must be yes or no, not 'maybe'"},
        {"[safety]\n\nalarm_laser_off = yes, no\n",
         "ventaro.conf:3: [safety] alarm_laser_off must be yes or no, not 'yes, no'"},
        {"[safety]\nlaser_on_countdown = 61\n",
         "ventaro.conf:2: [safety] laser_on_countdown must be a whole number of seconds from 0 "
         "to 60, not '61'"},
        {"[safety]\nlaser_on_countdown = -1\n",
         "ventaro.conf:2: [safety] laser_on_countdown must be a whole number of seconds from 0 "
         "to 60, not '-1'"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        write(_dir / "ventaro.conf", text);
        try {
            // Reading and asking both happen inside the try, so the rows fix the message but not
            // which of the two steps throws it.
            Config().safety();
            ADD_FAILURE() << "accepted";
        } catch (const ConfigParseError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

}  // namespace
}  // namespace kalvix
