#pragma once
// The result of one command exchange.
#include <map>
#include <optional>
#include <string>

#include "link/framing.h"

namespace kalvix {

// Seconds since the epoch, now.
double secondsSinceEpoch();

struct Measurement {
    // `time` defaults to the moment the record is made.
    Measurement(std::string command, std::optional<ParamValue> parameter,
                std::optional<ReplyValue> value, Address address,
                std::optional<double> time = std::nullopt);

    std::string command;                  // the command's name as its record holds it
    std::optional<ParamValue> parameter;  // the value as the caller gave it, before packing
    std::optional<ReplyValue> value;      // absent when the command has no value type
    Address address;                      // absent for a driver without address
    double time;                          // seconds since the epoch

    // "<Measurement|cmd:LCT(1.5),value:1.5(float),address:3,time:...>";
    // diagnostics only.
    std::string toString() const;
    // Keys command, parameter, value, address, time, each as literal text
    // ("None" when absent); diagnostics only.
    std::map<std::string, std::string> dict() const;
};

}  // namespace kalvix
