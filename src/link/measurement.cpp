/*
 * Stamps the outcome of a command with two clock readings and renders it as text. The constructor
 * takes the readings unless the caller passes them, and both renderings use literal() for values.
 * They show the wall-clock time alone; steadyTime stays out of them.
 */
#include "link/measurement.h"

#include <chrono>

namespace kalvix {
namespace {

std::string addressText(Address address) { return address ? std::to_string(*address) : "None"; }

}  // namespace

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A stamp left out is filled with the present moment even when the other is given, so a record of
// an earlier moment needs both.
Measurement::Measurement(std::string command, std::optional<ParamValue> parameter,
                         std::optional<ReplyValue> value, Address address,
                         std::optional<double> time, std::optional<double> steadyTime)
    : command(std::move(command)),
      parameter(std::move(parameter)),
      value(std::move(value)),
      address(address),
      time(time.value_or(secondsSinceEpoch())),
      steadyTime(steadyTime.value_or(steadySeconds())) {}

std::string Measurement::toString() const {
    std::string text = "<Measurement|cmd:" + command;
    if (parameter) {
        text += '(';
        text += literal(*parameter);
        text += ')';
    }
    // A missing parameter drops its brackets altogether, while a missing value is still spelled
    // out: cmd:GVN,value:None(NoneType).
    if (value) {
        text += ",value:" + literal(*value) + "(" + std::string(valueTypeName(*value)) + ")";
    } else {
        text += ",value:None(NoneType)";
    }
    text += ",address:" + addressText(address) + ",time:" + literal(time) + ">";
    return text;
}

std::map<std::string, std::string> Measurement::dict() const {
    return {
        {"command", command},
        {"parameter", parameter ? literal(*parameter) : "None"},
        {"value", value ? literal(*value) : "None"},
        {"address", addressText(address)},
        {"time", literal(time)},
    };
}

}  // namespace kalvix
