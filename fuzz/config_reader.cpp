// The reader of ventaro.conf: any text is either read or refused with a parse
// error naming its line, and what is read validates and prints as JSON. The
// same text as a settings file is read or refused whole, and what is read
// writes and reads back to the same values.
#include <cstdint>
#include <string_view>

#include "formats/config.h"
#include "formats/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        kalvix::ConfigSection root = kalvix::parseConfig(text);
        kalvix::validateConfig(root);
        (void)kalvix::configToJson(root);
    } catch (const kalvix::ConfigParseError&) {
    }
    try {
        const auto values = kalvix::parseSettings(text, "fuzz");
        const auto back = kalvix::parseSettings(kalvix::formatSettings(values), "back");
        if (back.size() != values.size()) __builtin_trap();
        for (std::size_t i = 0; i < values.size(); ++i)
            if (back[i].address != values[i].address || back[i].command != values[i].command ||
                !kalvix::sameSetting(back[i].value, values[i].value))
                __builtin_trap();
    } catch (const kalvix::SettingsFileError&) {
    }
    return 0;
}
