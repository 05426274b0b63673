// A serial server's telnet stream into the client's codec. Two properties,
// beside surviving any input: where the stream is cut (the first byte picks
// the place) changes neither the serial data nor the answers, and any data
// the client sends reaches a peer in binary mode unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "link/telnet_codec.h"

using kalvix::TelnetCodec;

namespace {

struct Decoded {
    std::string data;
    std::string replies;
};

Decoded decode(std::string_view first, std::string_view second) {
    TelnetCodec codec;
    codec.openingRequests();
    Decoded out;
    codec.receive(first, out.data, out.replies);
    codec.receive(second, out.data, out.replies);
    return out;
}

std::string binaryAgreed(unsigned char verb) {
    return std::string{static_cast<char>(TelnetCodec::IAC), static_cast<char>(verb),
                       static_cast<char>(TelnetCodec::OPT_BINARY)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);

    const Decoded whole = decode(stream, {});
    const Decoded pieces = decode(stream.substr(0, cut), stream.substr(cut));
    if (whole.data != pieces.data || whole.replies != pieces.replies) std::abort();

    // The same bytes as data from our side, to a peer that agreed to binary.
    TelnetCodec sender;
    std::string ignored;
    std::string answers;
    sender.receive(binaryAgreed(TelnetCodec::DO), ignored, answers);
    TelnetCodec receiver;
    receiver.receive(binaryAgreed(TelnetCodec::WILL), ignored, answers);
    std::string received;
    receiver.receive(sender.encode(stream), received, answers);
    if (received != stream) std::abort();
    return 0;
}
