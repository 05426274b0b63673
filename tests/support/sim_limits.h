#pragma once
// A limits file for simulated units at 3 and 7: unit 3 is limited by its
// serial number (the simulator gives 1000 + the address), over its address
// section; unit 7 by its address.
namespace kalvix::test {

inline constexpr const char* SIM_LIMITS = R"([serial 1003]
laser_current_max = 2.000
temperature_min = 20
temperature_max = 30

[address 3]
laser_current_max = 9

[address 7]
laser_current_max = 1.5
bias_current_max = 0.1
)";

// Unit 3 with a TEC window settled for a second and a current limit, for
// the laser-on checks and the alarms; unit 7 without limits.
inline constexpr const char* SIM_SAFETY_LIMITS = R"([address 3]
laser_current_max = 1.5
tec_window = 0.2
settle_time = 1
)";

// The unit section of the limits.conf example in docs/safety.md, as
// it stands there: a TEC window of 0.2 K held for 5 s, currents up to 2 A.
inline constexpr const char* README_UNIT_LIMITS = R"(laser_current_max = 2.000
bias_current_max = 0.100
temperature_min = 20.00
temperature_max = 30.00
tec_window = 0.2
settle_time = 5
ramp_step = 0.100
ramp_rate = 0.500
remote_write = LCT, 1TT
)";

}  // namespace kalvix::test
