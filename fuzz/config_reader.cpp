// The reader of ventaro.conf: any text is either read or refused with a parse
// error naming its line, and what is read validates and prints as JSON.
#include <cstdint>
#include <string_view>

#include "app/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        kalvix::ConfigSection root = kalvix::parseConfig(text);
        kalvix::validateConfig(root);
        (void)kalvix::configToJson(root);
    } catch (const kalvix::ConfigParseError&) {
    }
    return 0;
}
