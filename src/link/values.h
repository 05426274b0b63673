#pragma once
// The values that travel with commands: one definition for the link, the
// simulator and the fields.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace kalvix {

// A value sent with a command. Booleans are never taken for integers.
using ParamValue = std::variant<bool, std::int64_t, double>;
// A value read back: as above, or a line of text.
using ReplyValue = std::variant<bool, std::int64_t, double, std::string>;

// A reply as a value that can be sent with a command: absent for no reply
// and for a line of text.
inline std::optional<ParamValue> paramValueOf(const std::optional<ReplyValue>& reply) {
    if (!reply) return std::nullopt;
    return std::visit(
        [](const auto& value) -> std::optional<ParamValue> {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
                return std::nullopt;
            } else {
                return ParamValue{value};
            }
        },
        *reply);
}

// A value sent as a reply would carry it; absent stays absent.
inline std::optional<ReplyValue> replyValueOf(const std::optional<ParamValue>& param) {
    if (!param) return std::nullopt;
    return std::visit([](auto value) { return ReplyValue{value}; }, *param);
}

}  // namespace kalvix
