// kalvixctl's reading of its command line and of values: the input, split at
// NUL bytes, is the argument list. A mistake must be a usage error; a value
// read must print and read back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/value_text.h"
#include "invocation.h"

using namespace kalvix;
using namespace kalvix::ctl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        args.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    try {
        parseInvocation(args);
    } catch (const UsageError&) {
    }
    for (ValueType type : {ValueType::Bool, ValueType::Int, ValueType::Float, ValueType::Str}) {
        const auto value = parseValue(type, input);
        if (!value) continue;
        const std::string text =
            formatValue(std::visit([](auto v) { return ReplyValue{v}; }, *value));
        if (parseValue(type, text) != value) std::abort();
    }
    (void)parseSeconds(input, 86400.0);
    (void)parseInteger(input, 0, 65535);
    return 0;
}
