/*
 * Translates between plain serial data and a Telnet stream that carries com-port control commands.
 * receive() splits incoming bytes into line data and negotiation replies, one byte at a time
 * through a state machine, while encode() escapes outgoing data. Both depend on the option states
 * in _local and _remote, which openingRequests() marks as requested and _negotiate() settles from
 * the server's answers. The codec does no input or output itself: the caller must send the strings
 * it returns or appends to replies. Values the server reports for the line settings are kept in
 * _confirmed.
 */
#include "link/telnet_codec.h"

namespace kalvix {
namespace {

constexpr unsigned char PARITY_NONE = 1;
constexpr unsigned char STOPSIZE_ONE = 1;
constexpr unsigned char CONTROL_NO_FLOW = 1;
constexpr unsigned char DATASIZE_EIGHT = 8;

// Appends byte by byte, so a zero byte is kept as content and does not end the string.
std::string bytes(std::initializer_list<unsigned char> list) {
    std::string out;
    for (unsigned char byte : list) out += static_cast<char>(byte);
    return out;
}

// One com-port command, 0xFF doubled inside its value.
std::string comPortCommand(unsigned char command, std::string_view value) {
    std::string out =
        bytes({TelnetCodec::IAC, TelnetCodec::SB, TelnetCodec::OPT_COM_PORT, command});
    // A value FF 01 goes out as FF FF 01. Undoubled, the FF would be read as the start of a Telnet
    // command.
    for (char byte : value) {
        out += byte;
        if (static_cast<unsigned char>(byte) == TelnetCodec::IAC) out += byte;
    }
    out += bytes({TelnetCodec::IAC, TelnetCodec::SE});
    return out;
}

}  // namespace

std::string TelnetCodec::openingRequests() {
    std::string out;
    for (unsigned char option : {OPT_COM_PORT, OPT_BINARY, OPT_SUPPRESS_GO_AHEAD}) {
        // Remembers that this side asked first, so _negotiate() takes the server's agreement as
        // the answer and does not reply to it again.
        _local[option].requested = true;
        out += bytes({IAC, WILL, option});
    }
    for (unsigned char option : {OPT_BINARY, OPT_SUPPRESS_GO_AHEAD}) {
        _remote[option].requested = true;
        out += bytes({IAC, DO, option});
    }
    return out;
}

std::string TelnetCodec::lineSettings(std::uint32_t baudrate) {
    // The rate goes out as four bytes, highest first: 115200 becomes 00 01 C2 00. A rate with an
    // FF byte is escaped later by comPortCommand().
    const std::string baud = bytes(
        {static_cast<unsigned char>(baudrate >> 24), static_cast<unsigned char>(baudrate >> 16),
         static_cast<unsigned char>(baudrate >> 8), static_cast<unsigned char>(baudrate)});
    return comPortCommand(SET_BAUDRATE, baud) +
           comPortCommand(SET_DATASIZE, bytes({DATASIZE_EIGHT})) +
           comPortCommand(SET_PARITY, bytes({PARITY_NONE})) +
           comPortCommand(SET_STOPSIZE, bytes({STOPSIZE_ONE})) +
           comPortCommand(SET_CONTROL, bytes({CONTROL_NO_FLOW}));
}

// The state lives in members, so a command cut in two by a network read continues in the next
// call. data and replies are appended to, not cleared.
void TelnetCodec::receive(std::string_view input, std::string& data, std::string& replies) {
    for (const char character : input) {
        const auto byte = static_cast<unsigned char>(character);
        switch (_state) {
            case State::Data:
                if (byte == IAC) {
                    _state = State::Iac;
                    break;
                }
                // Outside binary mode a sender pads a carriage return with a zero byte, which is
                // not data: 0D 00 41 yields 0D 41. In binary mode the zero is kept.
                if (_afterCr && byte == 0 && !_remote[OPT_BINARY].enabled) {
                    _afterCr = false;
                    break;
                }
                _afterCr = byte == '\r';
                data += character;
                break;
            case State::Iac:
                _afterCr = false;
                // A doubled FF stands for one data byte FF.
                if (byte == IAC) {
                    data += character;
                    _state = State::Data;
                } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
                    // Kept in a member because the option byte may only arrive with the next call.
                    _verb = byte;
                    _state = State::Verb;
                } else if (byte == SB) {
                    _sub.clear();
                    _state = State::Sub;
                } else {
                    // NOP, go-ahead, break, a stray SE: nothing for the line.
                    _state = State::Data;
                }
                break;
            case State::Verb:
                _negotiate(_verb, byte, replies);
                _state = State::Data;
                break;
            case State::Sub:
                // Bytes over MAX_SUBNEGOTIATION are dropped, but the state still runs on to the
                // end marker. Memory stays bounded and the excess does not spill into the line
                // data.
                if (byte == IAC) {
                    _state = State::SubIac;
                } else if (_sub.size() < MAX_SUBNEGOTIATION) {
                    _sub += character;
                }
                break;
            case State::SubIac:
                if (byte == IAC) {
                    if (_sub.size() < MAX_SUBNEGOTIATION) _sub += character;
                    _state = State::Sub;
                } else {
                    // SE ends it; anything else is a broken server's, and ends
                    // it all the same rather than swallowing the data after it.
                    _subnegotiation();
                    _state = State::Data;
                }
                break;
        }
    }
}

std::string TelnetCodec::encode(std::string_view data) const {
    // Outgoing data follows the local side of the binary option, whereas receive() looks at the
    // remote side; the two directions are negotiated separately. Without binary, 0D FF is sent as
    // 0D 00 FF FF.
    const bool binary = _local[OPT_BINARY].enabled;
    std::string out;
    out.reserve(data.size() + 8);
    for (const char character : data) {
        out += character;
        const auto byte = static_cast<unsigned char>(character);
        if (byte == IAC) out += character;
        if (byte == '\r' && !binary) out += '\0';
    }
    return out;
}

bool TelnetCodec::confirmed(unsigned char command) const {
    // The range check comes first, as it guards the array index.
    return command < COMMANDS && _confirmed[command].has_value();
}

const std::string& TelnetCodec::confirmedValue(unsigned char command) const {
    // Static, so the returned reference stays valid when nothing is confirmed. Use confirmed() to
    // tell that case from a confirmation that carried no value.
    static const std::string none;
    return confirmed(command) ? *_confirmed[command] : none;
}

bool TelnetCodec::_wantLocal(unsigned char option) {
    return option == OPT_BINARY || option == OPT_SUPPRESS_GO_AHEAD || option == OPT_COM_PORT;
}

// The com-port option is wanted only on the local side, so a server that offers it for itself is
// answered with DONT.
bool TelnetCodec::_wantRemote(unsigned char option) {
    return option == OPT_BINARY || option == OPT_SUPPRESS_GO_AHEAD;
}

// Each side of an option changes state at most once per request, and only a
// change is answered, so two parties never loop on one option.
void TelnetCodec::_negotiate(unsigned char verb, unsigned char option, std::string& replies) {
    // DO and DONT are about this side of the connection, WILL and WONT about the server's.
    const bool local = verb == DO || verb == DONT;
    const bool on = verb == DO || verb == WILL;
    Side& side = local ? _local[option] : _remote[option];
    const bool wanted = local ? _wantLocal(option) : _wantRemote(option);
    const bool wasRequested = side.requested;
    // One answer uses up the request. After our DO for binary, the server's WILL enables it
    // silently; a WILL that nobody asked for, on a side still off, is answered with DO.
    side.requested = false;
    if (on && wanted) {
        if (!side.enabled && !wasRequested) replies += bytes({IAC, local ? WILL : DO, option});
        side.enabled = true;
    } else if (on) {
        replies += bytes({IAC, local ? WONT : DONT, option});
    } else if (side.enabled) {
        // A refusal of something already off gets no reply, which also settles a request the
        // server declined.
        side.enabled = false;
        replies += bytes({IAC, local ? WONT : DONT, option});
    }
    // Follows the option both ways, so a later DONT withdraws the acceptance.
    if (local && option == OPT_COM_PORT) _comPortAccepted = side.enabled;
}

void TelnetCodec::_subnegotiation() {
    // The first byte is the option and the second the command code, with the value after them. The
    // length check covers both reads and the later substr(2), which may yield an empty value.
    if (_sub.size() < 2 || static_cast<unsigned char>(_sub[0]) != OPT_COM_PORT) return;
    const auto code = static_cast<unsigned char>(_sub[1]);
    // Server codes are the client's codes raised by SERVER_OFFSET, so subtracting it gives the
    // index that confirmed() is asked with. Lower codes are dropped here, which also keeps the
    // subtraction from wrapping.
    if (code < SERVER_OFFSET) return;
    const unsigned command = code - SERVER_OFFSET;
    // Line and modem state notifications (106, 107) need no answer.
    if (command < COMMANDS) _confirmed[command] = _sub.substr(2);
}

}  // namespace kalvix
