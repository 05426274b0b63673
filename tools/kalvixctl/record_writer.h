#pragma once
// Writes polled measurements as CSV lines or JSON lines, one record each.
#include <optional>
#include <ostream>
#include <string>

#include "driver/value_text.h"
#include "invocation.h"

namespace kalvix::ctl {

struct Record {
    double time = 0.0;           // seconds since the epoch
    std::optional<int> address;  // absent for a unit without address
    std::string command;
    std::optional<ReplyValue> value;
};

// "2026-12-16T04:16:08.123Z": UTC, milliseconds, truncated.
std::string isoUtcTime(double secondsSinceEpoch);

class RecordWriter {
  public:
    RecordWriter(RecordFormat format, std::ostream& out) : _format(format), _out(out) {}

    // The CSV header line; JSON lines have none.
    void writeHeader();
    void write(const Record& record);

  private:
    RecordFormat _format;
    std::ostream& _out;
};

}  // namespace kalvix::ctl
