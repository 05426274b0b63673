#pragma once
// The result of one command exchange.
#include <map>
#include <optional>
#include <string>

#include "link/framing.h"

namespace kalvix {

// Seconds since the epoch, now: for records, audit lines and published
// states, which people read beside other clocks.
double secondsSinceEpoch();
// Seconds on the steady clock, now: for every judgement of how old a value is,
// how long a temperature held and when a ramp's next step is due. The wall
// clock may step (NTP, a hand-set clock) and would make old values look fresh.
double steadySeconds();

struct Measurement {
    // `time` and `steadyTime` default to the moment the record is made.
    Measurement(std::string command, std::optional<ParamValue> parameter,
                std::optional<ReplyValue> value, Address address,
                std::optional<double> time = std::nullopt,
                std::optional<double> steadyTime = std::nullopt);

    std::string command;                  // the command's name as its record holds it
    std::optional<ParamValue> parameter;  // the value as the caller gave it, before packing
    std::optional<ReplyValue> value;      // absent when the command has no value type
    Address address;                      // absent for a driver without address
    double time;                          // seconds since the epoch
    double steadyTime;                    // steadySeconds() at the same moment

    // "<Measurement|cmd:LCT(1.5),value:1.5(float),address:3,time:...>";
    // diagnostics only.
    std::string toString() const;
    // Keys command, parameter, value, address, time, each as literal text
    // ("None" when absent); diagnostics only.
    std::map<std::string, std::string> dict() const;
};

}  // namespace kalvix
