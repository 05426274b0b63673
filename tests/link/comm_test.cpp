// The wire protocol against the in-process simulator on a real pseudo-terminal.
// Byte-level assertions read the simulator's traffic log.
#include "link/comm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "sim/simulator.h"
#include "support/locale_scope.h"
#include "support/port_lock_holder.h"

namespace kalvix {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using sim::FaultKind;
using sim::FaultSpec;

// A std::string rather than a literal, so that ESC + "03..." concatenates, and the hex escape
// cannot swallow the digits that follow it.
const std::string ESC(1, '\x1b');

// An unknown name throws from at(), so a misspelt command ends the test before anything is sent.
const Command& command(const char* name) { return *cmds::all().at(name); }

// Measured on the steady clock, which a change of the system time does not move.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An exchange held by a stream never ends, and one that misses a stop request
// waits out the reset's time-out: either takes at least this long. A bounded
// read ends far sooner even on a busy machine; how much sooner is for the
// benchmarks to measure.
constexpr double HANG_SECONDS = Comm::RESET_TIMEOUT;

// Gives each test a fresh simulator and a link already connected to it. Tests drive the link
// through _comm, set values and faults through _sim, and compare the simulator's log with the
// expected bytes.
class Link : public ::testing::Test {
  protected:
    // A bus of units 1, 3 and 7 in binary mode, unless a test says otherwise.
    virtual sim::SimConfig config() {
        auto bus = sim::SimConfig::bus({1, 3, 7});
        bus.defaults.binaryMode = true;
        return bus;
    }
    void SetUp() override {
        // config() is virtual and is called here rather than in a constructor, where a derived
        // fixture's override would not yet take effect. The simulator comes first because the link
        // needs its path.
        _sim = std::make_unique<sim::Simulator>(config());
        _comm = std::make_unique<Comm>(_sim->slavePath(), false, 115200);
        _comm->connect();
        // Drops whatever was logged up to the connect, so that received() and sent() show the
        // test's own traffic only.
        _sim->log().clear();
    }
    void TearDown() override {
        // The link goes first, while the terminal it has open still exists.
        _comm.reset();
        _sim.reset();
    }

    std::string received() const { return _sim->log().received(); }
    // What the simulator sent, once at least `atLeast` bytes are logged: it
    // logs a byte just after writing it, so the link may have read it first.
    std::string sent(std::size_t atLeast = 0) const {
        // EXPECT, not ASSERT: gtest's fatal checks return without a value and so do not compile in
        // a function that returns one. After a time-out the caller still gets the bytes logged so
        // far.
        EXPECT_TRUE(_sim->log().waitForSent(atLeast, 5000ms)) << "simulator sent too little";
        return _sim->log().sent();
    }
    // A unit without an entry counts as 0, so tests can compare counts without looking for the
    // entry first. Unit 3 is the default because most exchanges here go to it.
    std::uint64_t count(const CountMap& counts, Address address = 3) const {
        const auto it = counts.find(address);
        return it == counts.end() ? 0 : it->second;
    }
    // The link's live counters, not a snapshot: they add up over a test until it calls clear() on
    // them.
    CommErrorStats& stats() { return _comm->get_stats(); }

    // Declared before the link, so that the link would also be destroyed first when the members go
    // in reverse order.
    std::unique_ptr<sim::Simulator> _sim;
    std::unique_ptr<Comm> _comm;
};

struct ReplyCase {
    const char* name;
    sim::SimValue stored;
    // The reply as it stands on the wire. The cases use the s suffix because a plain literal would
    // end at the first zero byte.
    std::string replyBytes;
    ReplyValue value;
};

// In the number cases the last byte is 0x55 plus the payload bytes, modulo 256: for 1000, 0x55 +
// 0x03 + 0xE8 = 0x140, which leaves 0x40. A bool is a single byte, 0xAA or 0x55, with no checksum
// after it. The 0.1 case reads back as 0.10000000149011612 because four bytes hold single
// precision only.
TEST_F(Link, TypedRepliesAreDecodedFromTheirBytes) {
    const ReplyCase cases[] = {
        {"GE", std::int64_t{1000}, "\x03\xE8\x40"s, std::int64_t{1000}},
        {"GE", std::int64_t{0}, "\x00\x00\x55"s, std::int64_t{0}},
        {"GE", std::int64_t{65535}, "\xFF\xFF\x53"s, std::int64_t{65535}},
        {"LCT", 1.0, "\x3F\x80\x00\x00\x14"s, 1.0},
        {"LCT", -2.5, "\xC0\x20\x00\x00\x35"s, -2.5},
        {"LCT", 0.1, "\x3D\xCC\xCC\xCD\xF7"s, 0.10000000149011612},
        {"LMDI", true, "\xAA"s, true},
        {"LMDI", false, "\x55"s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _sim->setValue(3, c.name, c.stored);
        _sim->log().clear();
        const auto m = _comm->sendCmd(command(c.name), std::nullopt, false, 3);
        ASSERT_TRUE(m.has_value());
        const std::string line = "03"s + c.name + "\r";
        EXPECT_EQ(received(), ESC + line);
        // The simulator's output is the echoed line followed by the reply. For GE that is 5 + 3 =
        // 8 bytes, and waiting for the full number keeps the comparison from running too early.
        EXPECT_EQ(sent(line.size() + c.replyBytes.size()), line + c.replyBytes);
        EXPECT_EQ(m->value, std::optional<ReplyValue>(c.value));
        EXPECT_EQ(m->command, c.name);
        EXPECT_EQ(m->address, Address(3));
        EXPECT_FALSE(m->parameter.has_value());
    }
    // The counters are not cleared between the cases, so each case adds one command to the total.
    EXPECT_EQ(count(stats().get_num_commands_sent()), std::size(cases));
    EXPECT_EQ(stats().get_num_comm_errors(3), 0u);
}

TEST_F(Link, SettingAValueFramesPacksAndRecordsTheCallersValue) {
    // Two readings around the exchange bracket the time stamp, which has to lie between them.
    const double before = secondsSinceEpoch();
    const auto echoed = _comm->sendCmdReturnEcho(command("LCT"), 1.5, true, 3);
    const double after = secondsSinceEpoch();
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(received(), ESC + "03LCT1.5\r");
    EXPECT_EQ(echoed->echo, "03LCT1.5\r");
    EXPECT_EQ(echoed->measurement.parameter, std::optional<ParamValue>(1.5));
    EXPECT_EQ(echoed->measurement.value, std::optional<ReplyValue>(1.5));
    EXPECT_GE(echoed->measurement.time, before);
    EXPECT_LE(echoed->measurement.time, after);
    EXPECT_EQ(_sim->value(3, "LCT"), std::optional<sim::SimValue>(1.5));

    _sim->log().clear();
    // One above the largest integer. The wire carries the clamped 65535, but the measurement keeps
    // the 65536 the caller asked for.
    const auto clamped = _comm->sendCmd(command("LMDIC"), std::int64_t{65536}, false, 3);
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(received(), ESC + "03LMDIC65535\r");
    EXPECT_EQ(clamped->parameter, std::optional<ParamValue>(std::int64_t{65536}));

    _sim->log().clear();
    ASSERT_TRUE(_comm->sendCmd(command("L"), true, false, 7).has_value());
    // A bool parameter travels as a letter, R for true, not as a digit.
    EXPECT_EQ(received(), ESC + "07LR\r");
    // Only the five bytes of the echo are awaited and compared, as the reply may or may not be
    // logged by then.
    EXPECT_EQ(sent(5).substr(0, 5), "07LR\r");
}

TEST_F(Link, EchoIsComparedUpperCased) {
    // A lower-case name and an exponent go out in lower case; the driver
    // echoes them upper-cased, which is what the link expects.
    const Command lower("lct", ValueType::Float);
    const auto echoed = _comm->sendCmdReturnEcho(lower, 1e9, false, 3);
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(received(), ESC + "03lct1e+09\r");
    EXPECT_EQ(echoed->echo, "03LCT1E+09\r");
    // The measurement keeps the command's own spelling; only the echo is in upper case.
    EXPECT_EQ(echoed->measurement.command, "lct");
}

// The link under the German locale, restored after each test.
class GermanLink : public Link {
  protected:
    // The base fixture connects first, and the locale changes just before the test body. A skip in
    // SetUp leaves out the body but still runs TearDown.
    void SetUp() override {
        Link::SetUp();
        _german.emplace("de_DE.UTF-8");
        if (!_german->active()) GTEST_SKIP() << "de_DE.UTF-8 not generated";
    }
    void TearDown() override {
        _german.reset();
        Link::TearDown();
    }

    // Optional, so that SetUp and TearDown decide when the locale changes, not the lifetime of the
    // fixture.
    std::optional<test::LocaleScope> _german;
};

// A formatter that followed the locale would send "03LCT1,5".
TEST_F(GermanLink, WireFormatIgnoresTheLocale) {
    const auto m = _comm->sendCmd(command("LCT"), 1.5, false, 3);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(received(), ESC + "03LCT1.5\r");
    EXPECT_EQ(m->value, std::optional<ReplyValue>(1.5));
}

// The simulator picks the wrong echo, so the test takes it from the log, up to and including the
// first CR, and builds the expected diagnostic from it.
TEST_F(Link, EchoMismatchPrintsBothLinesAndRaises) {
    _sim->setFault(3, FaultSpec::byCount(FaultKind::WrongEcho));
    testing::internal::CaptureStdout();
    try {
        _comm->sendCmd(command("LCT"), 1.5, false, 3);
        ADD_FAILURE() << "a wrong echo was accepted";
    } catch (const KalvixEchoDiffersError& error) {
        EXPECT_EQ(error.cmdName(), std::optional<std::string>("LCT"));
        EXPECT_STREQ(error.what(), "KalvixEchoDiffersError(LCT)");
    }
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(_sim->log().waitForSentSequence("\r", 5000ms));
    const std::string echo = sent().substr(0, sent().find('\r') + 1);
    // Guards the test itself: if the logged echo were the right one, the comparison below would
    // prove nothing.
    ASSERT_NE(echo, "03LCT1.5\r");
    EXPECT_EQ(output, "<<\"" + quotedBytes(echo) + "\" != >>\"'03LCT1.5\\r'\"\n\n");
    EXPECT_EQ(count(stats().get_num_commands_echo_differed()), 1u);
    // The call allowed no retry, so a failure leaves this count at 0.
    EXPECT_EQ(count(stats().get_num_commands_retried()), 0u);
}

struct FaultCase {
    FaultKind kind;
    const char* command;
    enum { Timeout, EchoDiffers, Checksum } raises;
};

// No echo at all is a time-out, while a partial or padded one counts as different. A reply that is
// too short or late times out, and an invalid bool byte is reported as a wrong checksum. Each
// failure may raise one counter only and has to leave the port open.
TEST_F(Link, EachFailureRaisesItsErrorAndIsCounted) {
    const FaultCase cases[] = {
        {FaultKind::NoEcho, "LCA", FaultCase::Timeout},
        {FaultKind::PartialEcho, "LCA", FaultCase::EchoDiffers},
        {FaultKind::WrongEcho, "GE", FaultCase::EchoDiffers},
        {FaultKind::GarbageBeforeEcho, "LCA", FaultCase::EchoDiffers},
        {FaultKind::WrongChecksum, "LCA", FaultCase::Checksum},
        {FaultKind::WrongChecksum, "GE", FaultCase::Checksum},
        {FaultKind::InvalidBool, "L", FaultCase::Checksum},
        {FaultKind::ShortReply, "LCA", FaultCase::Timeout},
        {FaultKind::LateReply, "LCA", FaultCase::Timeout},
    };
    testing::internal::CaptureStdout();  // keeps the echo diagnostics out of the report
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::faultKindName(c.kind)) + " " + c.command);
        // Each case counts from zero, so the checks below can expect exactly 0 or 1.
        stats().clear();
        _sim->setFault(3, FaultSpec::byCount(c.kind));
        _sim->log().clear();
        try {
            _comm->sendCmd(command(c.command), std::nullopt, false, 3);
            ADD_FAILURE() << "no error";
        } catch (const SerialTimeoutError&) {
            EXPECT_EQ(c.raises, FaultCase::Timeout);
        } catch (const KalvixEchoDiffersError&) {
            EXPECT_EQ(c.raises, FaultCase::EchoDiffers);
        } catch (const KalvixChecksumWrongError&) {
            EXPECT_EQ(c.raises, FaultCase::Checksum);
        }
        EXPECT_EQ(received(), ESC + "03" + c.command + "\r");
        EXPECT_EQ(count(stats().get_num_commands_sent()), 1u);
        // The comparison gives true or false, which stands for the expected count of 1 or 0.
        EXPECT_EQ(count(stats().get_num_commands_timed_out()), c.raises == FaultCase::Timeout);
        EXPECT_EQ(count(stats().get_num_commands_echo_differed()),
                  c.raises == FaultCase::EchoDiffers);
        EXPECT_EQ(count(stats().get_num_commands_checksum_wrong()),
                  c.raises == FaultCase::Checksum);
        EXPECT_EQ(count(stats().get_num_commands_retried()), 0u);
        EXPECT_TRUE(_comm->is_connected());
        // The late answer is complete at 11 bytes: five characters of "03LCA", its CR, and a reply
        // of four payload bytes and a checksum.
        if (c.kind == FaultKind::LateReply) {
            // Let the late reply land; the next exchange's flush drops it.
            EXPECT_TRUE(_sim->log().waitForSent(5 + 1 + 5, 2000ms));
        }
        // One fault never spills into the next exchange.
        EXPECT_TRUE(_comm->sendCmd(command(c.command), std::nullopt, false, 3).has_value());
    }
    testing::internal::GetCapturedStdout();
}

// Sends the link's echo-mismatch lines nowhere while it lives, so that a
// stream of them does not bury the test report.
class QuietDiagnostics {
  public:
    // The redirection applies to the link's diagnostics as a whole, not to one Comm.
    QuietDiagnostics() : _null(std::fopen("/dev/null", "w")) { setDiagnosticStream(_null); }
    // The stream is switched back before the file is closed, so the link never holds a closed one.
    // It goes back to stdout, not to the stream set before, so these objects must not be nested.
    ~QuietDiagnostics() {
        setDiagnosticStream(stdout);
        std::fclose(_null);
    }
    // A copy would close the same file a second time.
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;

  private:
    std::FILE* _null;
};

// Whether the drivers' answer was wrong or the port failed, one catch of the
// family's root takes the failure, with the text the window shows; so does a
// stop, which ends the link's exchanges for good and comes last.
TEST_F(Link, OneCatchOfTheRootTakesEveryFailureOfAnExchange) {
    const struct {
        std::optional<FaultKind> kind;  // none: the link is stopped
        const char* text;
    } cases[] = {
        {FaultKind::NoEcho, "no echo"},
        {FaultKind::WrongEcho, "KalvixEchoDiffersError(LCA)"},
        {FaultKind::WrongChecksum, "KalvixChecksumWrongError()"},
        {FaultKind::ShortReply, "reply too short"},
        {std::nullopt, "stopped"},
    };
    QuietDiagnostics quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The stop has no fault to set. It has to be the last case, since no exchange succeeds on
        // this link afterwards.
        if (c.kind) {
            _sim->setFault(3, FaultSpec::byCount(*c.kind));
        } else {
            _comm->requestStop();
        }
        // Stays empty if nothing was thrown, which the comparison below tells apart from every
        // expected text.
        std::optional<std::string> caught;
        try {
            _comm->sendCmd(command("LCA"), std::nullopt, false, 3);
        } catch (const LinkError& error) {
            caught = error.text();
        }
        EXPECT_EQ(caught, c.text);
    }
}

// Builds a stream of one repeated byte that begins once the given number of lines has been
// answered. A gap of 0 ms sends at full speed; a longer one makes it a trickle.
FaultSpec streamAfter(int lines, std::chrono::milliseconds gap, unsigned char fill) {
    FaultSpec stream = FaultSpec::afterLines(FaultKind::Stream, lines);
    stream.gap = gap;
    stream.fill = fill;
    return stream;
}

struct StreamCase {
    const char* name;
    int after;  // exchanges answered before the stream starts after an echo
    std::chrono::milliseconds gap;
    unsigned char fill;
    // Picks the text command in place of the float one. A text reply has no fixed length, so a
    // stream affects it differently.
    bool textReply;
    enum { EchoDiffers, Checksum, Timeout } raises;
};

// A peer that pours bytes onto the line, fast or trickling, before or after
// the echo, never holds an exchange beyond its own deadlines, and the link
// works again once the stream stops.
TEST_F(Link, AStreamingPeerCannotHoldAnExchange) {
    const StreamCase cases[] = {
        {"stream instead of the echo", 0, 0ms, 0x00, false, StreamCase::EchoDiffers},
        {"trickle instead of the echo", 0, 50ms, 0xFF, false, StreamCase::EchoDiffers},
        {"stream after the echo of a float", 1, 0ms, 0xFF, false, StreamCase::Checksum},
        {"stream after the echo of a text command", 1, 0ms, 0xFF, true, StreamCase::Timeout},
        {"trickle after the echo of a text command", 1, 20ms, 0x00, true, StreamCase::Timeout},
    };
    const Command text("GVN", ValueType::Str);
    QuietDiagnostics quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Command& cmd = c.textReply ? text : command("LCA");
        _sim->setFault(3, streamAfter(c.after, c.gap, c.fill));
        // Uses up the exchange that is still answered, so that the next one meets the stream.
        if (c.after > 0) {
            EXPECT_TRUE(_comm->sendCmd(cmd, std::nullopt, false, 3).has_value());
        }
        // Cleared after the answered exchange, so that the counts below cover the failing one
        // only.
        stats().clear();
        const auto start = Clock::now();
        try {
            _comm->sendCmd(cmd, std::nullopt, false, 3);
            ADD_FAILURE() << "no error";
        } catch (const SerialTimeoutError&) {
            EXPECT_EQ(c.raises, StreamCase::Timeout);
        } catch (const KalvixEchoDiffersError&) {
            EXPECT_EQ(c.raises, StreamCase::EchoDiffers);
        } catch (const KalvixChecksumWrongError&) {
            EXPECT_EQ(c.raises, StreamCase::Checksum);
        }
        // Each read ends at 0.1 s plus twice the wire time of what it may take.
        EXPECT_LT(secondsSince(start), HANG_SECONDS);
        EXPECT_EQ(count(stats().get_num_commands_timed_out()), c.raises == StreamCase::Timeout);
        EXPECT_EQ(count(stats().get_num_commands_echo_differed()),
                  c.raises == StreamCase::EchoDiffers);
        EXPECT_EQ(count(stats().get_num_commands_checksum_wrong()),
                  c.raises == StreamCase::Checksum);
        EXPECT_TRUE(_comm->is_connected());

        // Ends the stream. The next exchange may retry, unlike the one above, so stream bytes
        // still on their way can cost it one attempt without failing the test.
        _sim->clearFaults(3);
        EXPECT_TRUE(_comm->sendCmd(cmd, std::nullopt, true, 3).has_value());
    }
}

TEST_F(Link, AStreamCostsBothAttemptsAndNoMore) {
    _sim->setFault(3, streamAfter(0, 0ms, 0xFF));
    QuietDiagnostics quiet;
    const auto start = Clock::now();
    EXPECT_THROW(_comm->sendCmd(command("LCA"), std::nullopt, true, 3), KalvixEchoDiffersError);
    EXPECT_GE(secondsSince(start), 0.4);  // the pauses after each attempt
    const std::string attempt = ESC + "03LCA\r";
    // Each attempt begins with its own ESC, and the pause after a failed attempt sends one more.
    // The trailing ESC shows that the last failure is followed by a pause as well.
    EXPECT_EQ(received(), attempt + ESC + attempt + ESC);
    EXPECT_EQ(count(stats().get_num_commands_sent()), 2u);
    // Counts failed attempts with retry allowed, the last one included, and not the repeats sent:
    // two attempts give 2, not 1.
    EXPECT_EQ(count(stats().get_num_commands_retried()), 2u);
}

TEST_F(Link, AStopRequestEndsAnExchangeAtOnceAndEveryLaterOne) {
    // A trickle after the echo of a reset, whose 10 s time-outs would let it
    // hold the line for seconds.
    _sim->setFault(3, streamAfter(1, 20ms, 0x00));
    // Written by the thread and read only after join(), so neither this nor the flag below needs a
    // lock.
    std::optional<Clock::time_point> ended;
    bool stopped = false;
    // The reset runs on a second thread because the stop has to arrive while the exchange is under
    // way. The lambda catches every standard exception, since one that left the thread would
    // terminate the program.
    std::thread reset([&] {
        try {
            _comm->sendReset("GVN", 3);
        } catch (const SerialStoppedError&) {
            stopped = true;
        } catch (const std::exception&) {
        }
        ended = Clock::now();
    });
    // The result is kept and asserted only after join(): leaving the test with the thread still
    // joinable would terminate the program. The zeros after the echo prove that the reset is
    // already waiting for its reply.
    const bool streaming = _sim->log().waitForSentSequence("03GVN\r\0\0\0"s, 5000ms);
    const auto requested = Clock::now();
    _comm->requestStop();
    reset.join();
    ASSERT_TRUE(streaming) << quotedBytes(sent());
    EXPECT_TRUE(stopped);
    ASSERT_TRUE(ended.has_value());
    EXPECT_LT(std::chrono::duration<double>(*ended - requested).count(), HANG_SECONDS);

    _sim->log().clear();
    // The stop outlasts the exchange it ended: another unit and a permitted retry make no
    // difference, and not even the leading ESC goes out.
    EXPECT_THROW(_comm->sendCmd(command("GE"), std::nullopt, true, 1), SerialStoppedError);
    EXPECT_EQ(received(), "");
}

TEST_F(Link, TheIdleReaderStopsAtItsLimitAndKeepsOnlyTheNewestText) {
    // Frees the port, which a second link cannot open while the fixture's link holds it.
    _comm.reset();
    Comm idling(_sim->slavePath(), true, 115200);
    idling.connect();
    _sim->setFault(3, streamAfter(0, 0ms, 0x00));
    // The stream needs no command to start it, as it waits for 0 lines. 64 bytes in the log show
    // that it is running before the clock starts.
    ASSERT_TRUE(_sim->log().waitForSent(64, 5000ms));
    const auto start = Clock::now();
    idling.flush_or_idle();  // never silent for 10 ms: the limit ends it
    EXPECT_LT(secondsSince(start), HANG_SECONDS);
    EXPECT_FALSE(idling.get_idle_text().empty());

    IdleThread& reader = *idling.idleReader();
    // Exactly the limit, so this alone pushes out anything queued before. The six bytes of
    // "newest" then displace the six oldest: the size stays at the limit and the end of the text
    // survives.
    reader.append(std::string(IdleThread::MAX_QUEUED_BYTES, 'a'));
    reader.append("newest");
    const std::string kept = reader.get();
    EXPECT_EQ(kept.size(), IdleThread::MAX_QUEUED_BYTES);
    EXPECT_TRUE(kept.ends_with("aaanewest"));
}

// CR, ESC, DEL, LF and a byte beyond ASCII are each refused by all four ways of sending.
TEST_F(Link, ALineWithControlCharactersIsRefusedBeforeAnythingGoesOut) {
    // "GVN" CR "05LR" would reach unit 5 as a command of its own.
    for (const std::string& bad : {"GVN\r05LR"s,
                                   "GVN\x1b"
                                   "05"s,
                                   "L\x7f"s, "GVN\n"s, "\xe4"s}) {
        SCOPED_TRACE(quotedBytes(bad));
        EXPECT_THROW(_comm->sendTextCmd(bad, 3), ValueError);
        EXPECT_THROW(_comm->sendCmd(Command(bad, ValueType::Str), std::nullopt, true, 3),
                     ValueError);
        EXPECT_THROW(_comm->broadcast_command(bad), ValueError);
        EXPECT_THROW(_comm->send_without_echo(bad, 3), ValueError);
    }
    // After 5 * 4 = 20 refusals nothing has reached the wire and nothing is counted, so the check
    // comes before the first byte is written.
    EXPECT_EQ(received(), "");
    EXPECT_TRUE(stats().get_num_commands_sent().empty());
    // A refusal leaves the link usable.
    EXPECT_TRUE(_comm->sendTextCmd("GVN", 3).starts_with("Serial Number:"));
}

TEST_F(Link, FlushDropsALateReply) {
    _sim->setFault(3, FaultSpec::byCount(FaultKind::LateReply));
    EXPECT_THROW(_comm->sendCmd(command("LCA"), std::nullopt, false, 3), SerialTimeoutError);
    ASSERT_TRUE(_sim->log().waitForSent(5 + 1 + 5, 2000ms));
    const auto deadline = Clock::now() + 5s;
    // The log shows that the reply was written, not that it has arrived at the link's end, so the
    // test polls the port until it has.
    while (_comm->serialPort().bytesWaiting() < 5 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // The failed exchange has already read the echo, so only the five bytes of the reply are left.
    ASSERT_EQ(_comm->serialPort().bytesWaiting(), 5u);
    _comm->flush_or_idle();
    EXPECT_EQ(_comm->serialPort().bytesWaiting(), 0u);
}

TEST_F(Link, MissingEchoTwiceCostsTwoAttemptsAndTheirPauses) {
    // Two faults, one for each attempt. With a single one the retry would succeed, as the next
    // test shows.
    _sim->setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 2));
    const auto start = Clock::now();
    EXPECT_THROW(_comm->sendCmd(command("LCA"), std::nullopt, true, 3), SerialTimeoutError);
    // Two pauses of at least 0.2 s each; the second comes even though no attempt follows it.
    EXPECT_GE(secondsSince(start), 0.4);
    const std::string attempt = ESC + "03LCA\r";
    EXPECT_EQ(received(), attempt + ESC + attempt + ESC);
    EXPECT_EQ(count(stats().get_num_commands_sent()), 2u);
    EXPECT_EQ(count(stats().get_num_commands_timed_out()), 2u);
    EXPECT_EQ(count(stats().get_num_commands_retried()), 2u);
}

TEST_F(Link, OneRetryRecoversFromOneFailure) {
    _sim->setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 1));
    const auto start = Clock::now();
    EXPECT_TRUE(_comm->sendCmd(command("LCA"), std::nullopt, true, 3).has_value());
    EXPECT_GE(secondsSince(start), 0.2);
    const std::string attempt = ESC + "03LCA\r";
    // Only the failed attempt is followed by a pause, so no ESC trails the second one.
    EXPECT_EQ(received(), attempt + ESC + attempt);
    EXPECT_EQ(count(stats().get_num_commands_sent()), 2u);
    EXPECT_EQ(count(stats().get_num_commands_retried()), 1u);
}

TEST_F(Link, DeviceVanishingDuringTheEchoClosesThePort) {
    // With 0 lines to wait for, the device goes at the first one. The line has been written by
    // then, which is why it counts as sent.
    _sim->setFault(3, FaultSpec::afterLines(FaultKind::Vanish, 0));
    EXPECT_THROW(_comm->sendCmd(command("LCA"), std::nullopt, false, 3), SerialTimeoutError);
    EXPECT_FALSE(_comm->is_connected());
    EXPECT_EQ(count(stats().get_num_commands_sent()), 1u);
    EXPECT_EQ(count(stats().get_num_commands_timed_out()), 1u);
    // The next exchange finds the port closed: the serial error of a closed
    // port, not a time-out.
    try {
        _comm->sendCmd(command("LCA"), std::nullopt, true, 3);
        ADD_FAILURE() << "an exchange on a closed port returned";
    } catch (const SerialTimeoutError&) {
        ADD_FAILURE() << "a closed port reported a time-out";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::PortNotOpen);
    }
    // This count comes from the second call alone, as the first one allowed no retry.
    EXPECT_EQ(count(stats().get_num_commands_retried()), 1u);
}

// The first attempt ends in a time-out that closes the port. The retry then hides that time-out:
// the caller sees the error of the closed port, met by the ESC of the pause.
TEST_F(Link, DeviceVanishingWithRetryReportsTheClosedPort) {
    _sim->setFault(3, FaultSpec::afterLines(FaultKind::Vanish, 0));
    try {
        _comm->sendCmd(command("LCA"), std::nullopt, true, 3);
        ADD_FAILURE() << "no error";
    } catch (const SerialTimeoutError&) {
        ADD_FAILURE() << "the pause's ESC should have found the port closed";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::PortNotOpen);
    }
    EXPECT_FALSE(_comm->is_connected());
}

// Here the device is gone before the write. The failure comes back as an empty result, not an
// exception, nothing is counted, and the port leaves the list of used ones.
TEST_F(Link, WriteToAVanishedDeviceReturnsAbsentAndReleasesThePort) {
    _sim->vanish();
    EXPECT_FALSE(_comm->sendCmd(command("LCA"), std::nullopt, true, 3).has_value());
    EXPECT_FALSE(_comm->is_connected());
    EXPECT_TRUE(stats().get_num_commands_sent().empty());
    EXPECT_TRUE(stats().get_num_commands_retried().empty());
    EXPECT_TRUE(Comm::usedPorts().empty());
    _comm->disconnect();
    _comm->disconnect();  // repeats change nothing
    EXPECT_TRUE(Comm::usedPorts().empty());
}

// A name that points at a device, as udev's by-id links do, so that a new
// device can appear at the same path.
class DeviceLink {
  public:
    // The process id keeps test programs that run side by side apart. A link left by an earlier
    // run is removed first, so the path starts out absent.
    DeviceLink()
        : _path(std::filesystem::path(::testing::TempDir()) /
                ("kalvix-device-" + std::to_string(::getpid()))) {
        std::filesystem::remove(_path);
    }
    ~DeviceLink() { std::filesystem::remove(_path); }
    void pointAt(const std::string& device) {
        // Removes the link itself, not the device it points to. It has to go first because
        // create_symlink fails on an existing path.
        std::filesystem::remove(_path);
        std::filesystem::create_symlink(device, _path);
    }
    std::string path() const { return _path.string(); }

  private:
    std::filesystem::path _path;
};

TEST_F(Link, ALinkWhoseOpenFailedOpensThePortOnceItExists) {
    _comm.reset();
    DeviceLink device;
    Comm link(device.path(), false, 115200);
    // Nothing exists at the path yet, so the open fails. The port must not stay registered, or the
    // connect below would be refused as already in use.
    EXPECT_THROW(link.connect(), SerialError);
    EXPECT_FALSE(link.is_connected());
    EXPECT_TRUE(Comm::usedPorts().empty());

    device.pointAt(_sim->slavePath());
    ASSERT_NO_THROW(link.connect());
    EXPECT_TRUE(link.sendCmd(command("GE"), std::nullopt, false, 1).has_value());
    // The port is listed under the path the link was given, not under the device the path leads
    // to.
    EXPECT_EQ(Comm::usedPorts(), std::vector<std::string>{device.path()});
}

TEST_F(Link, ALinkWhoseDeviceVanishedOpensANewDeviceAtTheSamePath) {
    _comm.reset();
    DeviceLink device;
    device.pointAt(_sim->slavePath());
    Comm link(device.path(), false, 115200);
    link.connect();
    _sim->vanish();
    // The failed write is what makes the link notice the loss and close; until then it would still
    // count as connected and refuse a new connect().
    EXPECT_FALSE(link.sendCmd(command("LCA"), std::nullopt, true, 3).has_value());
    ASSERT_FALSE(link.is_connected());

    sim::Simulator replugged(config());
    // The name has to lead to the new device before connect() opens it again.
    device.pointAt(replugged.slavePath());
    ASSERT_NO_THROW(link.connect());
    EXPECT_TRUE(link.sendCmd(command("GE"), std::nullopt, false, 1).has_value());
    EXPECT_EQ(Comm::usedPorts(), std::vector<std::string>{device.path()});
    // Holding it open, the link still refuses to connect twice.
    EXPECT_THROW(link.connect(), KalvixPortInUseError);
}

TEST_F(Link, SecondLinkOnTheSamePortWaitsForTheFirstToDisconnect) {
    // Creating a link claims nothing; the port is claimed by connect().
    Comm second(_sim->slavePath(), false, 115200);
    try {
        second.connect();
        ADD_FAILURE() << "two links connected to one port";
    } catch (const KalvixPortInUseError& error) {
        EXPECT_EQ(error.port(), _sim->slavePath());
        EXPECT_EQ(std::string(error.what()), "KalvixPortInUseError(" + _sim->slavePath() + ")");
    }
    _comm->disconnect();
    // The same object connects after all: a refusal leaves no trace in it.
    EXPECT_NO_THROW(second.connect());
    EXPECT_TRUE(second.is_connected());
    EXPECT_TRUE(second.sendCmd(command("GE"), std::nullopt, false, 1).has_value());
}

TEST_F(Link, ARefusedLinkNeverReleasesThePortOfTheLinkHoldingIt) {
    {
        Comm refused(_sim->slavePath(), false, 115200);
        EXPECT_THROW(refused.connect(), KalvixPortInUseError);
        // Disconnecting a link that never got the port must not take the entry away from the link
        // that did.
        refused.disconnect();
    }  // destroying it disconnects it once more
    EXPECT_EQ(Comm::usedPorts(), std::vector<std::string>{_sim->slavePath()});
    Comm third(_sim->slavePath(), false, 115200);
    // Goes beyond the list: the port is still refused to others, so the first link's claim is
    // intact.
    EXPECT_THROW(third.connect(), KalvixPortInUseError);
}

TEST_F(Link, PortHeldByAnotherProgramIsBusy) {
    // Frees the port within this program, so that the lock of the holder is the only thing left in
    // the way.
    _comm->disconnect();
    test::PortLockHolder holder(_sim->slavePath());
    ASSERT_TRUE(holder.locked());
    try {
        _comm->connect();
        ADD_FAILURE() << "connected to a port another program holds";
    } catch (const KalvixError&) {
        ADD_FAILURE() << "expected the serial error of a busy port";
    } catch (const SerialError& error) {
        EXPECT_NE(std::string(error.what()).find("busy"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(Comm::usedPorts().empty()) << "the failed open kept the port registered";
    holder.release();
    EXPECT_NO_THROW(_comm->connect());
}

TEST_F(Link, TextModeRoundTrip) {
    // GMC8 turns binary mode off and GMS8 turns it on again; the simulator's own state confirms
    // each change.
    _comm->setBinaryMode(false, 3);
    EXPECT_EQ(received(), ESC + "03GMC8\r");
    EXPECT_FALSE(_sim->binaryMode(3));

    stats().clear();
    // The mode is found out by trying: a unit in text mode cannot give a valid binary reply, so
    // two failed attempts are read as "not binary" and no error reaches the caller.
    EXPECT_FALSE(_comm->getBinaryMode(3));
    // Text costs two attempts, both counted as sent, checksum wrong and retried.
    EXPECT_EQ(count(stats().get_num_commands_sent()), 2u);
    EXPECT_EQ(count(stats().get_num_commands_checksum_wrong()), 2u);
    EXPECT_EQ(count(stats().get_num_commands_retried()), 2u);

    _comm->setBinaryMode(true, 3);
    EXPECT_TRUE(_sim->binaryMode(3));
    EXPECT_TRUE(_comm->getBinaryMode(3));

    _sim->log().clear();
    const auto text = _comm->sendTextCmdReturnEcho("GVN", 3);
    // A text command is wrapped in a change of mode: binary off, the command, binary on. The first
    // GMC8 is not left over from above, as the log was cleared.
    EXPECT_EQ(received(), ESC + "03GMC8\r" + ESC + "03GVN\r" + ESC + "03GMS8\r");
    EXPECT_EQ(text.echo, "03GVN\r");
    EXPECT_TRUE(text.reply.starts_with("Serial Number:")) << text.reply;
    // The reply is returned with its closing CR.
    EXPECT_EQ(text.reply.back(), '\r');
    EXPECT_TRUE(_sim->binaryMode(3));
}

TEST_F(Link, TimeoutsComeBackAfterALongExchangeEvenWhenItFails) {
    _comm->send_with_timeout("GVN", 2.0, 3);
    // The longer time-out applies to the one exchange only; afterwards the port has its usual one
    // again.
    EXPECT_DOUBLE_EQ(_comm->serialPort().readTimeout(), Comm::TIMEOUT);
    // Two faults, so that a retry cannot rescue the exchange and the time-outs have to be restored
    // while the error passes through.
    _sim->setFault(3, FaultSpec::byCount(FaultKind::NoEcho, 2));
    EXPECT_THROW(_comm->send_with_timeout("GVN", 0.2, 3), SerialTimeoutError);
    EXPECT_DOUBLE_EQ(_comm->serialPort().readTimeout(), Comm::TIMEOUT);
    EXPECT_DOUBLE_EQ(_comm->serialPort().writeTimeout(), Comm::TIMEOUT);
}

TEST_F(Link, BroadcastReachesEveryUnitWithoutAnAnswer) {
    _comm->broadcast_command("LCT", 1.25);
    // Nothing comes back that the test could wait for, so it waits for the line to arrive at the
    // simulator before it looks at the units.
    ASSERT_TRUE(_sim->waitForReceivedSequence("00LCT1.25\r", 5000ms));
    EXPECT_EQ(received(), ESC + "00LCT1.25\r");
    EXPECT_EQ(sent(), "");
    for (int address : {1, 3, 7}) {
        EXPECT_EQ(_sim->value(address, "LCT"), std::optional<sim::SimValue>(1.25)) << address;
    }
    // Broadcasts have a counter of their own, under address 0, and do not count as sent commands.
    EXPECT_EQ(count(stats().get_num_commands_broadcasted(), 0), 1u);
    EXPECT_TRUE(stats().get_num_commands_sent().empty());
}

TEST_F(Link, SendWithoutEchoWritesTheBareLine) {
    _comm->send_without_echo("DR", std::nullopt);
    ASSERT_TRUE(_sim->waitForReceived(3, 5000ms));
    // Neither the leading ESC nor an address: the line goes out just as given, with a CR.
    EXPECT_EQ(received(), "DR\r");
    EXPECT_TRUE(stats().get_num_commands_sent().empty());
}

TEST_F(Link, BusProbeAnswersOnlyForAPresentUnit) {
    EXPECT_TRUE(_comm->detect_bus_driver(7));
    // The probe sends the two address digits between two ESCs and no CR, so it carries no command.
    // A unit that is present answers with its digits.
    EXPECT_EQ(received(), ESC + "07" + ESC);
    EXPECT_EQ(sent(2), "07");
    EXPECT_FALSE(_comm->detect_bus_driver(5));
    // A time-out of 0 still allows one probe.
    EXPECT_TRUE(_comm->detect_driver(0, 3));
}

TEST_F(Link, DetectionGivesUpAfterItsTimeout) {
    const auto start = Clock::now();
    // No unit 5 is on this bus, so the probe repeats until the time is up. The upper bound below
    // is wide to allow for a busy machine.
    EXPECT_FALSE(_comm->detect_driver(0.3, 5));
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.3);
    EXPECT_LT(elapsed, 5.0);
}

TEST_F(Link, ClosedLinkReportsTheClosedPort) {
    _comm->disconnect();
    try {
        // After a deliberate disconnect the exchange throws before anything is counted. A write
        // that finds the device gone returns an empty result instead.
        _comm->sendCmd(command("LCA"), std::nullopt, false, 3);
        ADD_FAILURE() << "an exchange on a closed port returned";
    } catch (const SerialError& error) {
        EXPECT_EQ(error.reason(), SerialError::Reason::PortNotOpen);
    }
    EXPECT_TRUE(stats().get_num_commands_sent().empty());
}

class SingleLink : public Link {
  protected:
    // Swaps the bus for one unit that is spoken to without an address; the rest of the set-up is
    // inherited.
    sim::SimConfig config() override {
        auto single = sim::SimConfig::singleUnit();
        single.defaults.binaryMode = true;
        return single;
    }
};

TEST_F(SingleLink, ProbeAndExchangesWithoutAddress) {
    EXPECT_TRUE(_comm->detect_driver_once());
    // Without an address the probe is a single ESC, which the unit sends back.
    EXPECT_EQ(received(), ESC);
    EXPECT_EQ(sent(1), ESC);
    EXPECT_TRUE(_comm->detect_driver(1.0));

    _sim->log().clear();
    const std::string reply = _comm->sendTextCmd("GVN");
    // The same change of mode around a text command as on the bus, only without the address
    // digits.
    EXPECT_EQ(received(), ESC + "GMC8\r" + ESC + "GVN\r" + ESC + "GMS8\r");
    EXPECT_TRUE(reply.starts_with("Serial Number:")) << reply;

    const auto m = _comm->sendCmd(command("GE"));
    ASSERT_TRUE(m.has_value());
    // The measurement leaves the address empty and does not report a unit 0.
    EXPECT_FALSE(m->address.has_value());
}

}  // namespace
}  // namespace kalvix
