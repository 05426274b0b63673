// The telnet state machine on its own: what the server sends, cut at every
// place, must give the same serial data and the same answers.
#include "link/telnet_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvix {
namespace {

using T = TelnetCodec;

// Built byte by byte so that 0x00 is kept; a string made from a plain literal would end at the
// first NUL.
std::string bytes(std::initializer_list<unsigned char> list) {
    std::string out;
    for (unsigned char byte : list) out += static_cast<char>(byte);
    return out;
}

struct Decoded {
    std::string data;
    std::string replies;
};

// One codec sees all the pieces, so a sequence cut in two has to be carried over from one
// receive() to the next. The output is appended to, so both strings end up holding the whole
// stream's result.
Decoded feed(TelnetCodec& codec, const std::vector<std::string>& pieces) {
    Decoded out;
    for (const std::string& piece : pieces) codec.receive(piece, out.data, out.replies);
    return out;
}

// A server's stream with every kind of telnet sequence between data bytes,
// 0xFF data among them (a float reply's byte, a checksum).
const std::string SERVER_STREAM =
    "a" + bytes({T::IAC, T::IAC}) + "b" + bytes({T::IAC, T::DO, T::OPT_COM_PORT}) + "c" +
    bytes({T::IAC, T::SB, T::OPT_COM_PORT, T::SET_BAUDRATE + T::SERVER_OFFSET, 0x00, 0x01, 0xC2,
           0x00, T::IAC, T::SE}) +
    "d" + bytes({T::IAC, 0xF1 /* NOP */}) + bytes({T::IAC, T::WILL, 1 /* echo */}) +
    bytes({T::IAC, T::SB, T::OPT_COM_PORT, T::SET_DATASIZE + T::SERVER_OFFSET, T::IAC, T::IAC,
           T::IAC, T::SE}) +
    bytes({0x41, T::IAC, T::IAC, 0x00, 0x00, 0x95});
// The literal is split because a hex escape takes every hex digit that follows: "\xFFbcd" would be
// read as one escape. Each doubled IAC of the stream is a single 0xFF here, and the commands leave
// no trace.
const std::string SERVER_DATA =
    "a\xFF"
    "bcd" +
    bytes({0x41, 0xFF, 0x00, 0x00, 0x95});
// Only the offer to echo draws an answer. The server's DO for the com-port option agrees to our
// own request and gets none.
const std::string SERVER_REPLIES = bytes({T::IAC, T::DONT, 1});

TEST(TelnetCodec, DataAndAnswersDoNotDependOnWhereTheStreamIsCut) {
    std::vector<std::vector<std::string>> cuts;
    cuts.push_back({SERVER_STREAM});
    // The cut runs from 1 to size - 1, so neither piece is empty; the uncut stream and the
    // one-byte pieces are added separately.
    for (std::size_t at = 1; at < SERVER_STREAM.size(); ++at)
        cuts.push_back({SERVER_STREAM.substr(0, at), SERVER_STREAM.substr(at)});
    std::vector<std::string> oneByOne;
    for (char byte : SERVER_STREAM) oneByOne.emplace_back(1, byte);
    cuts.push_back(oneByOne);

    for (const auto& pieces : cuts) {
        TelnetCodec codec;
        // Has to come before the stream: it marks the options as asked for. Without it the
        // server's DO would count as a request of its own and add a WILL to the replies.
        codec.openingRequests();
        const Decoded out = feed(codec, pieces);
        const std::string where = "first piece of " + std::to_string(pieces.front().size());
        EXPECT_EQ(out.data, SERVER_DATA) << where;
        EXPECT_EQ(out.replies, SERVER_REPLIES) << where;
        EXPECT_EQ(codec.comPortAccepted(), true) << where;
        // The value is kept as the four bytes sent, highest first: 0x0001C200 is 115200. The data
        // size below came as a doubled IAC and must be stored as one byte.
        EXPECT_EQ(codec.confirmedValue(T::SET_BAUDRATE), bytes({0x00, 0x01, 0xC2, 0x00})) << where;
        EXPECT_EQ(codec.confirmedValue(T::SET_DATASIZE), bytes({0xFF})) << where;
        EXPECT_FALSE(codec.confirmed(T::SET_PARITY)) << where;
    }
}

// Each row: what the server sends after our opening requests, what we answer,
// and whether the com-port option is on afterwards (absent: not answered).
struct NegotiationCase {
    const char* name;
    std::string server;
    std::string answer;
    std::optional<bool> comPort;
};

// Answering an agreement or a repeat could set both ends replying to each other forever. In the
// repeat row the first DO settles our request and the second changes nothing; in the switching-off
// row only the first DONT is acknowledged.
TEST(TelnetCodec, AnswersOnlyWhatChangesAnOption) {
    const NegotiationCase cases[] = {
        {"agreement to our requests needs no answer",
         bytes({T::IAC, T::DO, T::OPT_COM_PORT, T::IAC, T::WILL, T::OPT_BINARY, T::IAC, T::DO,
                T::OPT_BINARY}),
         "", true},
        {"a refusal of our request needs no answer", bytes({T::IAC, T::DONT, T::OPT_COM_PORT}), "",
         false},
        {"options we do not do are refused",
         bytes({T::IAC, T::DO, 24 /* terminal type */, T::IAC, T::WILL, 1 /* echo */}),
         bytes({T::IAC, T::WONT, 24, T::IAC, T::DONT, 1}), std::nullopt},
        {"a repeated request is not answered again",
         bytes({T::IAC, T::DO, T::OPT_BINARY, T::IAC, T::DO, T::OPT_BINARY}), "", std::nullopt},
        {"switching an agreed option off is acknowledged once",
         bytes({T::IAC, T::DO, T::OPT_COM_PORT, T::IAC, T::DONT, T::OPT_COM_PORT, T::IAC, T::DONT,
                T::OPT_COM_PORT}),
         bytes({T::IAC, T::WONT, T::OPT_COM_PORT}), false},
        {"an unasked offer of what we want is taken", bytes({T::IAC, T::WILL, T::OPT_BINARY}), "",
         std::nullopt},
    };
    for (const NegotiationCase& row : cases) {
        TelnetCodec codec;
        codec.openingRequests();
        const Decoded out = feed(codec, {row.server});
        EXPECT_EQ(out.replies, row.answer) << row.name;
        EXPECT_EQ(out.data, "") << row.name;
        EXPECT_EQ(codec.comPortAccepted(), row.comPort) << row.name;
    }

    // Without our requests, the server's own requests for what we want are agreed.
    TelnetCodec unasked;
    const Decoded out =
        feed(unasked,
             {bytes({T::IAC, T::DO, T::OPT_COM_PORT, T::IAC, T::WILL, T::OPT_SUPPRESS_GO_AHEAD})});
    EXPECT_EQ(out.replies,
              bytes({T::IAC, T::WILL, T::OPT_COM_PORT, T::IAC, T::DO, T::OPT_SUPPRESS_GO_AHEAD}));
}

TEST(TelnetCodec, WhatWeSendKeepsEveryByte) {
    TelnetCodec codec;
    codec.openingRequests();
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    // Until the server takes a binary stream, CR travels as CR NUL.
    std::string expected = all;
    // CR is byte 13 and sits at index 13 of the string, so the NUL goes in at index 14, directly
    // behind it.
    expected.insert(expected.begin() + '\r' + 1, '\0');
    // 0xFF is the last of the 256 bytes, so doubling it just makes the string one longer.
    expected += static_cast<char>(0xFF);
    EXPECT_EQ(codec.encode(all), expected);

    // DO BINARY covers the direction from us to the server. It ends the CR padding, but a 0xFF
    // must still be doubled, as it would otherwise start a command.
    feed(codec, {bytes({T::IAC, T::DO, T::OPT_BINARY})});
    EXPECT_EQ(codec.encode(all), all + static_cast<char>(0xFF));
    EXPECT_EQ(codec.encode(bytes({0xFF, 0xFF})), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(TelnetCodec, ANulAfterCrIsPaddingOnlyOutsideBinaryMode) {
    TelnetCodec text;
    // The cut falls between CR and its NUL, so the codec must remember the CR across calls. A CR
    // LF pair passes unchanged.
    EXPECT_EQ(feed(text, {"OK\r", std::string(1, '\0') + "x\r\n"}).data, "OK\rx\r\n");

    TelnetCodec binary;
    // WILL BINARY covers what the server sends, the opposite direction to the DO in the test
    // above. From then on a NUL after CR is data.
    feed(binary, {bytes({T::IAC, T::WILL, T::OPT_BINARY})});
    // The length is given because the text holds a NUL.
    EXPECT_EQ(feed(binary, {std::string("OK\r\0x", 5)}).data, std::string("OK\r\0x", 5));
}

TEST(TelnetCodec, LineSettingsDoubleAnIacInTheBaudRate) {
    // The rate's bytes are 00 01 FF FF. Each FF is doubled, so four of them stand before the
    // closing IAC SE.
    const std::string settings = TelnetCodec::lineSettings(0x0001FFFF);
    const std::string baud = bytes({T::IAC, T::SB, T::OPT_COM_PORT, T::SET_BAUDRATE, 0x00, 0x01,
                                    0xFF, 0xFF, 0xFF, 0xFF, T::IAC, T::SE});
    // Stops here if the text is too short, since substr() throws when its start lies beyond the
    // end.
    ASSERT_GE(settings.size(), baud.size());
    EXPECT_EQ(settings.substr(0, baud.size()), baud);
    // Comparing the whole rest fixes the order of the other settings and shows that nothing
    // follows them.
    EXPECT_EQ(settings.substr(baud.size()),
              bytes({T::IAC, T::SB, T::OPT_COM_PORT, T::SET_DATASIZE, 8, T::IAC, T::SE,  //
                     T::IAC, T::SB, T::OPT_COM_PORT, T::SET_PARITY,   1, T::IAC, T::SE,  //
                     T::IAC, T::SB, T::OPT_COM_PORT, T::SET_STOPSIZE, 1, T::IAC, T::SE,  //
                     T::IAC, T::SB, T::OPT_COM_PORT, T::SET_CONTROL,  1, T::IAC, T::SE}));
}

}  // namespace
}  // namespace kalvix
