#pragma once
// One table of writes and what every host answers to each: kalvix-gateway
// and the panel answer a remote commander with the case's code and message,
// and kalvixctl refuses the cases it can be asked with the same message.
// Each host's tests send them all, so that a host whose words drift from
// the others' fails here.
#include <string>
#include <vector>

namespace kalvix::test {

// Unit 3 takes a current and the laser's off switch from others; unit 7
// nothing.
inline constexpr const char* SHARED_WRITE_LIMITS = R"([address 3]
laser_current_max = 2
remote_write = LCT, L

[address 7]
laser_current_max = 1.5
)";

struct SharedWrite {
    const char* what;
    int address;
    const char* command;
    const char* payload;
    // What a remote commander is answered.
    const char* code;
    const char* message;
    // What kalvixctl says refusing `set`, after "the unit at address N: ";
    // empty where its refusal is of another kind (it has no remote_write
    // list, and asks its user to confirm a laser-on).
    const char* kalvixctlRefusal;
};

inline const std::vector<SharedWrite>& sharedWrites() {
    static const std::vector<SharedWrite> writes{
        {"beyond the limit", 3, "LCT", "2500", "limit",
         "Laser Current Target 2.500 A is above the limit 2.000 A",
         "Laser Current Target 2.500 A is above the limit 2.000 A"},
        {"beyond the limit, nothing remote", 7, "LCT", "1600", "not-allowed",
         "LCT may not be written remotely",
         "Laser Current Target 1.600 A is above the limit 1.500 A"},
        {"a command not listed", 3, "LCB", "10", "not-allowed", "LCB may not be written remotely",
         ""},
        {"a laser-on without remote_laser_on", 3, "L", "1", "not-allowed",
         "switching the laser on remotely is not allowed", ""},
        {"a read-only command", 3, "LCA", "1", "unknown-command",
         "'LCA' is not a command to write", ""},
        {"no such unit", 12, "LCT", "1000", "unknown-unit", "no unit '12' on this bus", ""},
    };
    return writes;
}

// The answer a commander gets to `write`, as JSON.
inline std::string sharedRefusalReply(const SharedWrite& write) {
    return std::string(R"({"ok":false,"code":")") + write.code + R"(","message":")" +
           write.message + R"(","readback":null})";
}

}  // namespace kalvix::test
