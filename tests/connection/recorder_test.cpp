// The recorder behind File > Record: the polling of the in-process simulator
// feeds it as it feeds the window, and it writes real files, a FIFO and a full
// device.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "connection/recorder.h"
#include "connection_fixture.h"
#include "support/locale_scope.h"
#include "support/record_file.h"

namespace kalvix::test {
namespace {

// What a recording told its owner.
class RecordingEvents : public wxEvtHandler {
  public:
    RecordingEvents() {
        Bind(wxRECORDING_PROGRESS, [this](RecordingEvent& event) { rows = event.rows(); });
        Bind(wxRECORDING_FAILED, [this](RecordingEvent& event) {
            rows = event.rows();
            error = event.error();
        });
    }
    void clear() {
        rows = 0;
        error.reset();
    }

    std::uint64_t rows = 0;
    std::optional<std::string> error;
};

class RecorderTest : public ConnectionTest {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/kalvix-recorder-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        _dir = folder;
        // The window's way: every measurement event goes to the recorder too.
        receiver.Bind(wxMEASUREMENT_EVENT, [this](MeasurementEvent& event) {
            if (recorder) recorder->record(event.measurement());
            event.Skip();
        });
    }
    void TearDown() override {
        recorder.reset();
        if (_mounted) ::umount2(_dir.c_str(), MNT_DETACH);
        std::filesystem::remove_all(_dir);
    }

    // Units 3 and 7 polled for four commands each.
    void startPolling() {
        sim::SimConfig config = sim::SimConfig::bus({3, 7});
        startSim(config);
        sim->setValue(3, "LCT", 1.5);
        openConnected(std::vector<int>{3, 7}, watchList({3, 7}, {"LCT", "1TA", "L", "GE"}));
    }

    void record(const std::string& path) {
        recorder = std::make_unique<MeasurementRecorder>(path, &events);
    }

    bool waitForRows(std::uint64_t rows) {
        return pump.until([&] { return events.rows >= rows || events.error; });
    }
    bool waitForError() {
        return pump.until([&] { return events.error.has_value(); });
    }

    // A tmpfs of one page: room for the header and a few rows. False when
    // mounting is refused (not root, no CAP_SYS_ADMIN).
    bool mountTinyDisk() {
        _mounted = ::mount("kalvix-test", _dir.c_str(), "tmpfs", 0, "size=4k") == 0;
        return _mounted;
    }

    std::string _dir;
    bool _mounted = false;
    RecordingEvents events;
    std::unique_ptr<MeasurementRecorder> recorder;
};

TEST_F(RecorderTest, WritesEveryMeasurementInKalvixctlsFormUnderAGermanLocale) {
    kalvix::test::LocaleScope german("de_DE.UTF-8");
    ASSERT_TRUE(german.active()) << "de_DE.UTF-8 missing: run scripts/setup.sh";
    startPolling();
    const std::string path = _dir + "/record.csv";
    record(path);
    EXPECT_EQ(fileLines(path), std::vector<std::string>{RECORD_HEADER})
        << "the header comes at once";
    ASSERT_TRUE(waitForRows(3 * 8)) << "three passes";
    recorder->stop();

    const std::vector<std::string> lines = fileLines(path);
    ASSERT_GE(lines.size(), 1u + 3 * 8);
    EXPECT_EQ(lines.front(), RECORD_HEADER);
    EXPECT_EQ(lines.size() - 1, events.rows) << "every row handed over is written at stop";
    const std::map<std::string, std::map<std::string, std::string>> expected = {
        {"3", {{"LCT", "1.5"}, {"1TA", "25.0"}, {"L", "false"}, {"GE", "0"}}},
        {"7", {{"LCT", "0.0"}, {"1TA", "25.0"}, {"L", "false"}, {"GE", "0"}}},
    };
    const std::vector<std::string> order = {"3", "7"};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch row;
        ASSERT_TRUE(std::regex_match(lines[i], row, RECORD_ROW)) << lines[i];
        // Passes in polling order: address by address, four commands each.
        EXPECT_EQ(row[1], order[((i - 1) / 4) % 2]) << lines[i];
        EXPECT_EQ(expected.at(row[1]).at(row[2]), row[3]) << lines[i];
    }
    EXPECT_EQ(fileText(path).back(), '\n');
}

TEST_F(RecorderTest, AFileThatCannotBeOpenedOrTakeTheHeaderIsReportedAtOnce) {
    const std::string fifo = _dir + "/fifo-without-reader";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, int> cases[] = {
        {_dir + "/no-such-folder/record.csv", ENOENT},
        {fifo, ENXIO},  // nobody reads it: opening must not wait for a reader
        {_dir, EISDIR},
        {"/dev/full", ENOSPC},  // not even the header fits
    };
    for (const auto& [path, error] : cases) {
        try {
            MeasurementRecorder opened(path, &events);
            ADD_FAILURE() << path << " opened";
        } catch (const RecordingOpenError& failure) {
            EXPECT_EQ(std::string(failure.what()), std::strerror(error)) << path;
        }
    }
}

struct FailingTarget {
    const char* name;
    // Prepares the target; returns its path, or empty to skip the case.
    std::function<std::string()> prepare;
    int error;
    // Whether the rows written before the failure can be read back.
    bool readable;
};

TEST_F(RecorderTest, AWriteErrorStopsTheRecordingWhilePollingGoesOn) {
    startPolling();
    // Read by the test up to the header, then closed.
    int fifoReader = -1;
    const FailingTarget targets[] = {
        {"full disk", [this] { return mountTinyDisk() ? _dir + "/record.csv" : std::string(); },
         ENOSPC, true},
        {"FIFO whose reader closes",
         [&] {
             const std::string path = _dir + "/fifo";
             ::mkfifo(path.c_str(), 0600);
             fifoReader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
             return path;
         },
         EPIPE, false},
    };
    for (const FailingTarget& target : targets) {
        SCOPED_TRACE(target.name);
        events.clear();
        const std::string path = target.prepare();
        if (path.empty()) {
            std::cout << "skipped " << target.name << ": mount refused\n";
            continue;
        }
        record(path);
        if (fifoReader >= 0) {
            char header[64];
            EXPECT_GT(::read(fifoReader, header, sizeof header), 0);
            ::close(fifoReader);
            fifoReader = -1;
        }
        ASSERT_TRUE(waitForError()) << "no failure reported; rows " << events.rows;
        EXPECT_EQ(*events.error, std::strerror(target.error));
        // Polling goes on, and the recorder takes batches without writing.
        const std::size_t before = receiver.count<MeasurementPayload>();
        EXPECT_TRUE(pump.until([&] { return receiver.count<MeasurementPayload>() > before + 2; }));
        recorder->stop();
        if (target.readable) {
            const std::vector<std::string> lines = fileLines(path);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), RECORD_HEADER);
            EXPECT_EQ(lines.size() - 1, events.rows) << "rows cut short are trimmed";
            for (std::size_t i = 1; i < lines.size(); ++i)
                EXPECT_TRUE(std::regex_match(lines[i], RECORD_ROW)) << lines[i];
            EXPECT_EQ(fileText(path).back(), '\n');
        }
        recorder.reset();
    }
}

TEST_F(RecorderTest, AFifoThatNobodyEmptiesCannotHoldStopForGood) {
    const std::string path = _dir + "/fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    startPolling();
    record(path);
    // A one-page pipe fills after some fifty rows.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(::fcntl(writer, F_SETPIPE_SZ, 4096), 0);
    ::close(writer);
    ASSERT_TRUE(pump.until([&] { return receiver.count<MeasurementPayload>() > 40; }, 30s));
    // Returns once the writer gave up; a hang here fails by the test's time-out.
    recorder->stop();
    ::close(reader);
}

}  // namespace
}  // namespace kalvix::test
