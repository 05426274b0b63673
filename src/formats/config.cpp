#include "formats/config.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace kalvix {

namespace {

// ------------------------------------------------------------------ schema

enum class Kind { Text, List, Integer, Flag };

struct KeyRule {
    std::string_view key;
    Kind kind;
    std::optional<long long> maximum = std::nullopt;
    std::optional<long long> fallback = std::nullopt;
};

// yes/no, true/false, on/off or 1/0, in any case.
std::optional<bool> toFlag(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "yes" || lower == "true" || lower == "on" || lower == "1") return true;
    if (lower == "no" || lower == "false" || lower == "off" || lower == "0") return false;
    return std::nullopt;
}

std::optional<long long> toInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Converts an entry to its kind in place; a failure leaves the written text.
void check(ConfigEntry& entry, const KeyRule& rule) {
    switch (rule.kind) {
        case Kind::Text:
            if (!std::holds_alternative<std::string>(entry.value)) entry.value = entry.written;
            return;
        case Kind::List:
            // One text is a list of one; an empty value the empty list.
            if (const auto* text = std::get_if<std::string>(&entry.value)) {
                if (text->empty())
                    entry.value = std::vector<std::string>{};
                else
                    entry.value = std::vector<std::string>{*text};
            }
            return;
        case Kind::Integer: {
            const auto* text = std::get_if<std::string>(&entry.value);
            std::optional<long long> number = text ? toInteger(*text) : std::nullopt;
            if (number && rule.maximum && *number > *rule.maximum) number.reset();
            if (number)
                entry.value = *number;
            else
                entry.value = entry.written;
            return;
        }
        case Kind::Flag: {
            // Held as 1 or 0, so that --print-config shows what was understood.
            const auto* text = std::get_if<std::string>(&entry.value);
            const std::optional<bool> flag = text ? toFlag(*text) : std::nullopt;
            if (flag)
                entry.value = static_cast<long long>(*flag);
            else
                entry.value = entry.written;
            return;
        }
    }
}

void applyRules(ConfigSection& section, std::initializer_list<KeyRule> rules) {
    for (const KeyRule& rule : rules) {
        if (ConfigEntry* entry = section.value(rule.key))
            check(*entry, rule);
        else if (rule.fallback && !section.has(rule.key))
            section.addValue(std::string(rule.key),
                             {*rule.fallback, std::to_string(*rule.fallback), 0});
    }
}

// The named subsection, created when the name is free.
ConfigSection* fixedSection(ConfigSection& parent, std::string_view name) {
    if (ConfigSection* section = parent.section(name)) return section;
    if (parent.has(name)) return nullptr;
    return &parent.addSection(std::string(name));
}

void forEachSubsection(ConfigSection& section, const std::function<void(ConfigSection&)>& action) {
    for (auto& [name, item] : section.items())
        if (auto* sub = std::get_if<std::unique_ptr<ConfigSection>>(&item)) action(**sub);
}

void validateKeyLayout(ConfigSection& layout) {
    applyRules(layout, {{"caption", Kind::Text}});
    for (int key = 1; key <= Config::FKEY_COUNT; ++key) {
        ConfigSection* fkey = fixedSection(layout, std::string("F") + std::to_string(key));
        if (!fkey) continue;
        applyRules(*fkey, {{"caption", Kind::Text},
                           {"command", Kind::List},
                           {"keylayout", Kind::Text},
                           {"keylayout-shift", Kind::Text},
                           {"watchlist", Kind::List},
                           {"config", Kind::Text},
                           {"test", Kind::Text}});
    }
}

// ------------------------------------------------------------------ JSON

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Pass well-formed UTF-8 through; a stray byte becomes U+FFFD so
            // the output stays valid JSON.
            const std::size_t length = c >= 0xf0 && c < 0xf5   ? 4
                                       : c >= 0xe0 && c < 0xf0 ? 3
                                       : c >= 0xc2 && c < 0xe0 ? 2
                                                               : 0;
            bool wellFormed = length > 0 && i + length <= text.size();
            for (std::size_t k = 1; wellFormed && k < length; ++k)
                wellFormed = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            if (wellFormed && length == 3) {
                const auto second = static_cast<unsigned char>(text[i + 1]);
                wellFormed = !(c == 0xe0 && second < 0xa0) && !(c == 0xed && second >= 0xa0);
            } else if (wellFormed && length == 4) {
                const auto second = static_cast<unsigned char>(text[i + 1]);
                wellFormed = !(c == 0xf0 && second < 0x90) && !(c == 0xf4 && second >= 0x90);
            }
            if (wellFormed) {
                out.append(text.substr(i, length));
                i += length - 1;
            } else {
                out += "\\ufffd";
            }
        }
    }
    out += '"';
}

void appendJson(std::string& out, const ConfigSection& section) {
    out += '{';
    bool first = true;
    for (const auto& [name, item] : section.items()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, name);
        out += ':';
        if (const auto* sub = std::get_if<std::unique_ptr<ConfigSection>>(&item)) {
            appendJson(out, **sub);
            continue;
        }
        const ConfigValue& value = std::get<ConfigEntry>(item).value;
        if (const auto* number = std::get_if<long long>(&value)) {
            out += std::to_string(*number);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            appendJsonString(out, *text);
        } else {
            out += '[';
            const auto& list = std::get<std::vector<std::string>>(value);
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i > 0) out += ',';
                appendJsonString(out, list[i]);
            }
            out += ']';
        }
    }
    out += '}';
}

}  // namespace

void validateConfig(ConfigSection& root) {
    if (ConfigSection* communication = fixedSection(root, "communication"))
        applyRules(*communication,
                   {{"port", Kind::Integer, 15, 0}, {"baudrate", Kind::Integer, 115200, 9600}});
    if (ConfigSection* keylayouts = fixedSection(root, "keylayouts")) {
        applyRules(*keylayouts, {{"default", Kind::Text}, {"default-shift", Kind::Text}});
        forEachSubsection(*keylayouts, validateKeyLayout);
    }
    if (ConfigSection* threads = fixedSection(root, "measurethreads")) {
        applyRules(*threads, {{"default", Kind::Text}});
        forEachSubsection(*threads, [](ConfigSection& thread) {
            applyRules(thread, {{"interval", Kind::Integer}});
        });
    }
    // Only where the file has it: a configuration without limits reads as before.
    if (ConfigSection* safety = root.section("safety"))
        applyRules(*safety, {{"limits", Kind::Text},
                             {"audit_log", Kind::Text},
                             {"confirm_laser_on", Kind::Flag},
                             {"laser_on_countdown", Kind::Integer, SafetySettings::MAX_COUNTDOWN},
                             {"alarm_laser_off", Kind::Flag}});
    // Likewise: without [mqtt] nothing is published.
    if (ConfigSection* mqtt = root.section("mqtt"))
        applyRules(*mqtt, {{"host", Kind::Text},
                           {"port", Kind::Integer, 65535, 1883},
                           {"client_id", Kind::Text},
                           {"username", Kind::Text},
                           {"password_file", Kind::Text},
                           {"tls_ca", Kind::Text},
                           {"tls_cert", Kind::Text},
                           {"tls_key", Kind::Text},
                           {"prefix", Kind::Text},
                           {"gateway", Kind::Text}});
    if (ConfigSection* watchlists = fixedSection(root, "watchlists")) {
        applyRules(*watchlists, {{"default", Kind::Text}});
        forEachSubsection(*watchlists, [](ConfigSection& list) {
            applyRules(list, {{"caption", Kind::Text}});
            forEachSubsection(list, [](ConfigSection& item) {
                applyRules(
                    item,
                    {{"thread", Kind::Text}, {"command", Kind::Text}, {"caption", Kind::Text}});
            });
        });
    }
}

std::string configToJson(const ConfigSection& root) {
    std::string out;
    appendJson(out, root);
    return out;
}

Config::Config() : Config(std::filesystem::path()) {}

Config::Config(std::filesystem::path folder) : _folder(std::move(folder)) { reload(); }

void Config::reload() {
    const std::string name(FILE_NAME);
    // A relative name: the working directory at the time of reading decides.
    const std::filesystem::path path =
        _folder.empty() ? std::filesystem::path(name) : _folder / name;
    ConfigSection root;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        if (!file || std::filesystem::is_directory(path, error))
            throw ConfigParseError(name, 0, "cannot be read");
        root = parseConfig(text.str(), name);
    }
    validateConfig(root);
    _root = std::move(root);
}

namespace {
std::optional<std::string> safetyText(const ConfigSection& root, std::string_view key) {
    const ConfigSection* safety = root.section("safety");
    const ConfigEntry* entry = safety ? safety->value(key) : nullptr;
    const auto* text = entry ? std::get_if<std::string>(&entry->value) : nullptr;
    if (!text || text->empty()) return std::nullopt;
    return *text;
}
}  // namespace

std::optional<std::string> Config::limitsFile() const { return safetyText(_root, "limits"); }

std::optional<std::string> Config::auditLogFile() const { return safetyText(_root, "audit_log"); }

std::optional<MqttSettings> Config::mqtt() const {
    const ConfigSection* section = _root.section("mqtt");
    if (!section) return std::nullopt;
    MqttSettings settings;
    const auto text = [section](std::string_view key, std::string& into) {
        const ConfigEntry* entry = section->value(key);
        const auto* value = entry ? std::get_if<std::string>(&entry->value) : nullptr;
        if (value && !value->empty()) into = *value;
    };
    text("host", settings.host);
    text("client_id", settings.clientId);
    text("username", settings.username);
    text("password_file", settings.passwordFile);
    text("tls_ca", settings.tlsCa);
    text("tls_cert", settings.tlsCert);
    text("tls_key", settings.tlsKey);
    text("prefix", settings.prefix);
    text("gateway", settings.gateway);
    if (const ConfigEntry* port = section->value("port")) {
        const auto* number = std::get_if<long long>(&port->value);
        if (!number || *number < 1)
            throw ConfigParseError(std::string(FILE_NAME), port->line,
                                   "[mqtt] port must be a TCP port from 1 to 65535");
        settings.port = static_cast<int>(*number);
    }
    // The topics end in a slash of their own.
    while (!settings.prefix.empty() && settings.prefix.back() == '/') settings.prefix.pop_back();
    return settings;
}

SafetySettings Config::safety() const {
    SafetySettings settings;
    const ConfigSection* safety = _root.section("safety");
    if (!safety) return settings;
    const std::string name(FILE_NAME);
    // A value left as written failed its check: a safety switch that cannot
    // be read must stop the program, not silently stay off.
    const auto number = [&](std::string_view key, std::string_view expected) {
        const ConfigEntry* entry = safety->value(key);
        if (!entry) return std::optional<long long>();
        if (const auto* value = std::get_if<long long>(&entry->value); value && *value >= 0)
            return std::optional(*value);
        throw ConfigParseError(name, entry->line,
                               std::string("[safety] ") + std::string(key) + " must be " +
                                   std::string(expected) + ", not '" + entry->written + "'");
    };
    settings.confirmLaserOn = number("confirm_laser_on", "yes or no").value_or(0) != 0;
    settings.alarmLaserOff = number("alarm_laser_off", "yes or no").value_or(0) != 0;
    if (const auto seconds =
            number("laser_on_countdown", std::string("a whole number of seconds from 0 to ") +
                                             std::to_string(SafetySettings::MAX_COUNTDOWN)))
        settings.countdownSeconds = static_cast<int>(*seconds);
    return settings;
}

}  // namespace kalvix
