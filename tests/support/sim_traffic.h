#pragma once
// Reading the simulator's traffic log the way the line sees it.
#include <cctype>
#include <string>
#include <vector>

#include "sim/traffic_log.h"

namespace kalvix::test {

inline constexpr char ESC = '\x1b';

// The command lines the client wrote, in order: the bytes after each ESC, up to
// and including CR. Bytes before the first ESC (an exchange cut by clearing the
// log) and probes are left out.
inline std::vector<std::string> commandLines(const std::string& received) {
    std::vector<std::string> lines;
    std::size_t at = received.find(ESC);
    while (at != std::string::npos) {
        const std::size_t next = received.find(ESC, at + 1);
        const std::string frame =
            received.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!frame.empty() && frame.back() == '\r') lines.push_back(frame);
        at = next;
    }
    return lines;
}

// Bus probes (ESC, two address digits, ESC) among the received bytes.
inline std::size_t busProbes(const std::string& received) {
    std::size_t count = 0;
    for (std::size_t at = received.find(ESC); at != std::string::npos && at + 3 < received.size();
         at = received.find(ESC, at + 1)) {
        if (std::isdigit(static_cast<unsigned char>(received[at + 1])) &&
            std::isdigit(static_cast<unsigned char>(received[at + 2])) && received[at + 3] == ESC) {
            ++count;
            at += 3;
        }
    }
    return count;
}

// Empty when every command line the client wrote (after the first ESC) was
// echoed before the client wrote anything else, i.e. no exchange was split by
// another one; otherwise a description of the first split. Broadcasts (address
// 00) are not echoed and need no echo.
inline std::string splitExchange(const std::vector<sim::LogEntry>& entries) {
    enum class State { BeforeFirstEsc, InLine, AwaitingEcho, Idle } state = State::BeforeFirstEsc;
    std::string line, echo;
    for (const sim::LogEntry& entry : entries) {
        for (char byte : entry.bytes) {
            if (entry.direction == sim::Direction::Sent) {
                if (state == State::AwaitingEcho) {
                    echo.push_back(byte);
                    if (echo.size() == line.size()) {
                        if (echo != line) return "echo " + echo + " for line " + line;
                        state = State::Idle;
                    }
                }
                continue;
            }
            if (state == State::AwaitingEcho) return "client wrote before the echo of " + line;
            if (byte == ESC) {
                state = State::InLine;
                line.clear();
                continue;
            }
            if (state != State::InLine) continue;
            line.push_back(byte);
            if (byte == '\r') {
                echo.clear();
                for (char& c : line)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                state = line.rfind("00", 0) == 0 ? State::Idle : State::AwaitingEcho;
            }
        }
    }
    return {};
}

}  // namespace kalvix::test
