// The polling thread's passes and observer modes, and the watcher's thread
// definitions, watch-list forms and events, against the simulator.
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "connection_fixture.h"

namespace kalvix {
namespace {

using namespace test;

// Records what a polling thread hands over, on the polling thread.
class ObservationLog : public MeasurementObserver {
  public:
    // Runs on the polling thread. The lock is released before the notification, so a woken waiter
    // does not block on it straight away.
    void observeMeasurement(const Observation& observation) override {
        {
            std::lock_guard lock(_mutex);
            _observations.push_back(describe(observation));
        }
        _changed.notify_all();
    }

    // The predicate is tested under the lock before sleeping, so results that arrived earlier
    // count. Returns false if the count is not reached in time.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _observations.size() >= count; });
    }
    // Returns a copy, since the polling thread may still be appending while the test compares.
    std::vector<std::string> observations() const {
        std::lock_guard lock(_mutex);
        return _observations;
    }

    // "1:LCA" for a result, "-" for an absent one; a sequence in brackets.
    static std::string describe(const MeasureResult& result) {
        // An absent result and a result without an address are different things: the first gives
        // "-", the second "-1:LCA".
        if (!result) return "-";
        return std::to_string(result->address.value_or(-1)) + ":" + result->command;
    }
    // An empty batch becomes "[]", while a batch holding one absent result becomes "[-]". The mode
    // cases rely on that difference.
    static std::string describe(const Observation& observation) {
        if (const auto* single = std::get_if<MeasureResult>(&observation)) return describe(*single);
        std::ostringstream text;
        text << "[";
        const auto& batch = std::get<MeasurementBatch>(observation);
        for (std::size_t i = 0; i < batch.size(); ++i) text << (i ? " " : "") << describe(batch[i]);
        text << "]";
        return text.str();
    }

  private:
    // Guards _observations.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _observations;
};

// One observer mode with its expected hand-overs, written in the form of ObservationLog::describe.
// The length of firstPass also sets how many hand-overs the test waits for.
struct ModeCase {
    const char* name;
    int mode;
    bool firstCommandTimesOut;  // unit 1 misses its first echo
    std::vector<std::string> firstPass;
};

// WithParamInterface is used because ConnectionTest already brings the testing::Test base;
// TestWithParam would add a second one.
class ObserverModeTest : public ConnectionTest, public testing::WithParamInterface<ModeCase> {};

// Units 1 and 2 answer, address 3 has none. Commands are added out of address
// order; a pass polls the addresses ascending, each in insertion order.
TEST_P(ObserverModeTest, APassHandsOverResultsByMode) {
    startSim(sim::SimConfig::bus({1, 2}));
    Connection& connection = openConnected(std::vector<int>{1, 2, 3});
    if (GetParam().firstCommandTimesOut)
        sim->setFault(1, sim::FaultSpec::byCount(sim::FaultKind::NoEcho, 1));
    // Drops the traffic of connecting, so that the first line compared below is the first polled
    // command.
    sim->log().clear();

    ObservationLog log;
    MeasureThread thread(connection, 0.1);
    thread.addCommand("LCA", 2);
    thread.addCommand("LCA", 1);
    thread.addCommand("GE", 1);
    thread.addCommand("LCA", 3);
    thread.setObserverMode(GetParam().mode);
    thread.registerObserver(&log);
    // A second registration that took effect would repeat entries, as in "1:LCA", "1:LCA", and
    // break the comparison.
    thread.registerObserver(&log);  // once only
    thread.start();

    // The first pass, and the first hand-over of the second.
    const std::vector<std::string>& expected = GetParam().firstPass;
    // One more than a full pass shows that the next pass has begun. In mode One that is 4 + 1 = 5
    // hand-overs, the fifth being unit 1's LCA again, which the fourth command line below needs.
    ASSERT_TRUE(log.waitFor(expected.size() + 1));
    const auto seen = log.observations();
    // Compares a prefix, because further hand-overs may have come in since the wait ended.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected);

    // The thread has to be finished before the simulator's log is read, or it could still add
    // lines.
    thread.stop();
    thread.join();
    const auto lines = commandLines(sim->log().received());
    // A missed echo makes the pass give up the rest of that address: 01GE is skipped, unit 2
    // follows, and the next pass sends both commands to unit 1. Address 3 adds an absent result to
    // the hand-overs but no line here.
    const std::vector<std::string> order =
        GetParam().firstCommandTimesOut
            ? std::vector<std::string>{"01LCA\r", "02LCA\r", "01LCA\r", "01GE\r"}
            : std::vector<std::string>{"01LCA\r", "01GE\r", "02LCA\r", "01LCA\r"};
    ASSERT_GE(lines.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + order.size()), order);
    // Only addressed commands: the binary-mode step of each cycle sends nothing.
    for (const std::string& line : lines) EXPECT_EQ(line.find("GMS"), std::string::npos) << line;
}

// The same pass cut three ways: a hand-over per result, per address, or for the whole pass. With
// the failure, unit 1 still hands over its batch, but empty.
INSTANTIATE_TEST_SUITE_P(
    MeasureThread, ObserverModeTest,
    testing::Values(
        ModeCase{"One", MT_OBSERVE_ONE, false, {"1:LCA", "1:GE", "2:LCA", "-"}},
        ModeCase{"Address", MT_OBSERVE_ADDRESS, false, {"[1:LCA 1:GE]", "[2:LCA]", "[-]"}},
        ModeCase{"All", MT_OBSERVE_ALL, false, {"[1:LCA 1:GE 2:LCA -]"}},
        ModeCase{"AddressWithFailure", MT_OBSERVE_ADDRESS, true, {"[]", "[2:LCA]", "[-]"}}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Thirty commands of some 20 ms make a pass of about 600 ms, long enough for the stop to land
// inside it.
TEST_F(ConnectionTest, StopEndsAPassBeforeItsNextCommandWithoutThePause) {
    startSim(paced(sim::SimConfig::bus({1}), 9600));  // some 20 ms per exchange
    Connection& connection = openConnected(busAddresses(1));
    sim->log().clear();

    ObservationLog log;
    MeasureThread thread(connection, 30.0);
    for (int i = 0; i < 30; ++i) thread.addCommand("LCA", 1);
    thread.registerObserver(&log);
    thread.start();
    // Seeing the first command arrive proves that the pass is under way before the stop is
    // requested.
    ASSERT_TRUE(sim->waitForReceivedSequence("01LCA\r", 10s));

    const auto start = std::chrono::steady_clock::now();
    thread.stop();
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 30 s pause
    // Fewer than 30 lines means the pass was cut short and did not merely skip the pause after it.
    EXPECT_LT(commandLines(sim->log().received()).size(), 30u);
    EXPECT_TRUE(log.observations().empty());  // the unfinished address is not handed over
}

TEST_F(ConnectionTest, PolledCommandsCanBeAddedRemovedCopiedAndFlushed) {
    startSim(sim::SimConfig::bus({1}));
    MeasureThread thread(open(busAddresses(1)), 0.1);  // never started
    thread.addCommand("LCA");
    // Names are matched without regard to case: this entry is the LCA that the first removal takes
    // out.
    thread.addCommand("lca", 3);
    thread.addCommand("GE", 3);
    thread.addCommand("LCA", 3);
    const auto copy = thread.getCommands();

    // Address 3 holds LCA, GE, LCA. Removing the first match leaves GE, LCA; removing the last
    // would leave LCA, GE.
    thread.removeCommand("LCA", 3);  // the first of the two
    thread.removeCommand("GE", 7);   // no commands there: nothing happens
    // An address that has commands, but not this one, is an error, unlike an address with none.
    EXPECT_THROW(thread.removeCommand("1TA", 3), std::invalid_argument);
    const auto commands = thread.getCommands();
    ASSERT_EQ(commands.at(3).size(), 2u);
    EXPECT_EQ(commands.at(3)[0]->name(), "GE");
    EXPECT_EQ(commands.at(3)[1]->name(), "LCA");
    EXPECT_EQ(copy.at(3).size(), 3u);                  // the copy did not change
    EXPECT_EQ(commands.begin()->first, std::nullopt);  // the absent address first

    // An unknown name fails when it is added, before any polling.
    EXPECT_THROW(thread.addCommand("NOSUCH"), CommandLookupError);
    ObservationLog observer;
    EXPECT_THROW(thread.unregisterObserver(&observer), std::invalid_argument);
    // The addresses go along with their commands, so the map itself is empty and not just its
    // lists.
    thread.flushCommands();
    EXPECT_TRUE(thread.getCommands().empty());
}

using WatcherTest = ConnectionTest;

// Flattens the watcher's threads into "address:command" texts, with -1 for an absent address. A
// thread without commands gets no entry, because the map is filled in the innermost loop, so
// expectations can leave idle threads out.
std::map<ThreadId, std::vector<std::string>> placements(UiWatcherThreads& watcher) {
    std::map<ThreadId, std::vector<std::string>> found;
    for (const auto& [id, thread] : watcher.threads())
        for (const auto& [address, commands] : thread->getCommands())
            for (const CommandPtr& command : commands)
                found[id].push_back(std::to_string(address.value_or(-1)) + ":" + command->name());
    return found;
}

TEST_F(WatcherTest, ThreadDefinitionsGiveIdsIntervalsAndTheDefault) {
    startSim(sim::SimConfig::bus({1}));
    UiWatcherThreads& watcher = open(busAddresses(1)).watcher();
    ASSERT_EQ(watcher.threads().size(), 1u);
    EXPECT_EQ(watcher.defaultThreadId(), ThreadId{0});
    // With no definitions given there is one thread, with id 0, a 0.1 s interval and hand-over per
    // address.
    EXPECT_EQ(watcher.threads().at(0)->interval(), 0.1);
    EXPECT_EQ(watcher.threads().at(0)->observerMode(), MT_OBSERVE_ADDRESS);

    // A missing id is filled from the position in the list: the first becomes 0 and the third 2,
    // although "fast" between them has a name. A missing interval becomes 0.1.
    watcher.set_threads(std::vector<ThreadDefinition>{{std::nullopt, 0.5}, {"fast", 0.05}, {}});
    ASSERT_EQ(watcher.threads().size(), 3u);
    EXPECT_EQ(watcher.defaultThreadId(), ThreadId{0});
    EXPECT_EQ(watcher.threads().at(0)->interval(), 0.5);
    EXPECT_EQ(watcher.threads().at("fast")->interval(), 0.05);
    EXPECT_EQ(watcher.threads().at(2)->interval(), 0.1);

    watcher.set_threads(std::vector<ThreadDefinition>{{"slow", std::nullopt}, {}});
    // The default is the first definition's id, whatever its kind.
    EXPECT_EQ(watcher.defaultThreadId(), ThreadId{"slow"});
    EXPECT_EQ(watcher.threads().count(1), 1u);
    // An unknown id falls back to the default thread; comparing addresses shows it is the same
    // object.
    EXPECT_EQ(&watcher.get_thread(42), watcher.threads().at("slow").get());

    // The second definition would get id 1 from its position, which the first has already taken.
    EXPECT_THROW(watcher.set_threads(std::vector<ThreadDefinition>{{1, 0.2}, {}}),
                 std::invalid_argument);
    EXPECT_EQ(watcher.threads().size(), 2u);  // the running threads were kept
}

TEST_F(WatcherTest, WatchListFormsPlaceCommandsOnThreads) {
    startSim(sim::SimConfig::bus({1}));
    UiWatcherThreads& watcher = open(busAddresses(1)).watcher();
    watcher.set_threads(std::vector<ThreadDefinition>{{}, {"fast", 0.2}});

    // A bare name goes to the default thread without an address, a pair names the thread, and an
    // entry can set both. The unknown NOSUCH is skipped, and GE after it is still placed.
    watcher.set_watchlists(std::vector<WatchItem>{
        std::string("lca"),
        WatchEntry{"LCT", std::nullopt, 3},
        std::pair<std::string, ThreadId>{"1TA", "fast"},
        std::string("NOSUCH"),
        WatchEntry{"GE", ThreadId{"fast"}, 1},
    });
    const std::map<ThreadId, std::vector<std::string>> expected{
        {ThreadId{0}, {"-1:LCA", "3:LCT"}}, {ThreadId{"fast"}, {"-1:1TA", "1:GE"}}};
    EXPECT_EQ(placements(watcher), expected);

    watcher.set_watchlists(std::nullopt);  // absent: nothing changes
    EXPECT_EQ(placements(watcher), expected);

    // Thread 9 does not exist. By then the old list is gone and GS is placed, while L after the
    // failing item is not reached.
    EXPECT_THROW(
        watcher.set_watchlists(std::vector<WatchItem>{
            std::string("GS"), std::pair<std::string, ThreadId>{"GE", 9}, std::string("L")}),
        std::invalid_argument);
    EXPECT_EQ(placements(watcher), (std::map<ThreadId, std::vector<std::string>>{{0, {"-1:GS"}}}));

    // An empty list clears the threads, unlike an absent one.
    watcher.set_watchlists(std::vector<WatchItem>{});
    EXPECT_TRUE(placements(watcher).empty());
}

TEST_F(WatcherTest, ResultsBecomeMeasurementEvents) {
    startSim(sim::SimConfig::bus({1}));
    UiWatcherThreads& watcher = open(busAddresses(1)).watcher();
    const Measurement measured("LCA", std::nullopt, ReplyValue{0.5}, 1, 1.0);

    // Called as a polling thread calls its observer.
    std::thread([&] {
        watcher.observeMeasurement(Observation{MeasureResult{}});  // absent: dropped
        watcher.observeMeasurement(Observation{MeasureResult{measured}});
        // An empty batch still becomes an event; only the absent single result is dropped, which
        // makes two events out of three calls.
        watcher.observeMeasurement(Observation{MeasurementBatch{}});
    }).join();
    ASSERT_TRUE(pump.until([&] { return receiver.count<MeasurementPayload>() == 2; }));
    const auto events = receiver.all<MeasurementPayload>();
    EXPECT_EQ(std::get<Measurement>(events[0]).command, "LCA");
    EXPECT_TRUE(std::get<MeasurementBatch>(events[1]).empty());

    watcher.set_event_receiver();  // without a receiver results are dropped
    std::thread([&] { watcher.observeMeasurement(Observation{MeasureResult{measured}}); }).join();
    // Runs whatever might have been queued, so that an unchanged count means nothing was sent.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(receiver.count<MeasurementPayload>(), 2u);
}

// With the window's store, results wait there and the receiver hears once
// until it takes them, however many came: a busy window faces no backlog.
TEST_F(WatcherTest, WithAStoreResultsWaitThereBehindOneWake) {
    startSim(sim::SimConfig::bus({1, 2}));
    Connection& connection = open(busAddresses(2));
    auto latest = std::make_shared<LatestValues>();
    // Separate from the fixture's receiver, so wake events and per-result events can be counted
    // apart.
    wxEvtHandler woken;
    int wakes = 0;
    woken.Bind(wxMEASUREMENTS_PENDING, [&](MeasurementsPendingEvent&) { ++wakes; });
    // The empty watch list keeps this watcher from polling anything itself; the results come from
    // the calls below.
    UiWatcherThreads watcher(connection, &woken, std::nullopt, std::vector<WatchItem>{},
                             busAddresses(2), latest);

    // 50 passes over two addresses make 100 batches without a take in between, all behind one
    // wake.
    std::thread([&] {
        for (int pass = 1; pass <= 50; ++pass)
            for (int address : {1, 2})
                watcher.observeMeasurement(Observation{MeasurementBatch{
                    Measurement("LCA", std::nullopt, ReplyValue{0.5 * pass}, address, pass),
                    std::nullopt}});
        watcher.observeMeasurement(Observation{MeasureResult{}});  // absent: dropped
    }).join();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(receiver.count<MeasurementPayload>(), 0u) << "no event per result";
    const std::vector<Measurement> taken = latest->takeArrivals();
    ASSERT_EQ(taken.size(), 2u);
    // The last pass wins: 0.5 * 50 = 25.0 for address 2, the second cell to arrive.
    EXPECT_EQ(taken[1].value, ReplyValue{25.0});

    // The value is the one just taken; an unchanged repeat still counts as an arrival and wakes
    // the receiver.
    std::thread([&] { watcher.observeMeasurement(Observation{MeasureResult{taken[0]}}); }).join();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(wakes, 2) << "after a take the next result wakes again";
}

}  // namespace
}  // namespace kalvix
