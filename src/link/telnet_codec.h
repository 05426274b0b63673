#pragma once
// The telnet side of a serial line served across the network (RFC 854 with
// the com-port control option of RFC 2217): turns the byte stream from the
// server into the serial line's data, answers the server's option requests,
// and wraps what we send. No sockets here, so the state machine can be fed
// any split of the stream.
//
// On the network a 0xFF data byte travels doubled (IAC IAC); every other
// sequence that starts with IAC is telnet's own:
//
//   IAC WILL|WONT|DO|DONT opt           option negotiation, 3 bytes
//   IAC SB opt payload... IAC SE        subnegotiation (0xFF doubled inside)
//   IAC cmd                             NOP, GA, BRK and the like, 2 bytes
//
// The com-port option's subnegotiation payload is a command byte and its
// value; the server answers each command with the command + 100 and the value
// it applied.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvix {

class TelnetCodec {
  public:
    static constexpr unsigned char IAC = 0xFF;
    static constexpr unsigned char DONT = 0xFE;
    static constexpr unsigned char DO = 0xFD;
    static constexpr unsigned char WONT = 0xFC;
    static constexpr unsigned char WILL = 0xFB;
    static constexpr unsigned char SB = 0xFA;
    static constexpr unsigned char SE = 0xF0;

    static constexpr unsigned char OPT_BINARY = 0;
    static constexpr unsigned char OPT_SUPPRESS_GO_AHEAD = 3;
    static constexpr unsigned char OPT_COM_PORT = 44;

    // Com-port commands from the client; the server answers with + 100.
    static constexpr unsigned char SET_BAUDRATE = 1;
    static constexpr unsigned char SET_DATASIZE = 2;
    static constexpr unsigned char SET_PARITY = 3;
    static constexpr unsigned char SET_STOPSIZE = 4;
    static constexpr unsigned char SET_CONTROL = 5;
    static constexpr unsigned char SERVER_OFFSET = 100;

    // What the client asks for at the start: to send com-port commands, and
    // an 8-bit clean stream without go-aheads in both directions.
    std::string openingRequests();
    // The commands that set the far end's line to `baudrate`, 8 data bits,
    // no parity, 1 stop bit, no flow control.
    static std::string lineSettings(std::uint32_t baudrate);
    // The com-port commands lineSettings() sends, in order.
    static constexpr std::array<unsigned char, 5> LINE_COMMANDS{
        SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE, SET_CONTROL};

    // Feeds bytes from the server. Serial data is appended to `data`; the
    // answers owed to the server's requests are appended to `replies`, to be
    // sent as they are. A sequence split across calls is completed by the
    // next call.
    void receive(std::string_view bytes, std::string& data, std::string& replies);
    // Serial data as it goes to the server: 0xFF doubled, and a CR followed by
    // NUL as long as the server has not agreed to a binary stream from us.
    std::string encode(std::string_view data) const;

    // Whether the server agreed to take com-port commands: absent until it
    // answered, false when it refused.
    std::optional<bool> comPortAccepted() const { return _comPortAccepted; }
    // Whether the server confirmed the com-port command `command` (1..), and
    // the value it reported.
    bool confirmed(unsigned char command) const;
    const std::string& confirmedValue(unsigned char command) const;

  private:
    enum class State { Data, Iac, Verb, Sub, SubIac };
    // Per option: whether it is on, and whether we asked and wait for the
    // answer (which must not be answered again).
    struct Side {
        bool enabled = false;
        bool requested = false;
    };
    static constexpr std::size_t MAX_SUBNEGOTIATION = 64;
    static constexpr std::size_t COMMANDS = 16;

    void _negotiate(unsigned char verb, unsigned char option, std::string& replies);
    void _subnegotiation();
    static bool _wantLocal(unsigned char option);
    static bool _wantRemote(unsigned char option);

    State _state = State::Data;
    unsigned char _verb = 0;
    // A CR from a server that sends in NVT form: a NUL right after it is padding.
    bool _afterCr = false;
    std::string _sub;
    std::array<Side, 256> _local{};   // options we perform
    std::array<Side, 256> _remote{};  // options the server performs
    std::optional<bool> _comPortAccepted;
    std::array<std::optional<std::string>, COMMANDS> _confirmed{};
};

}  // namespace kalvix
