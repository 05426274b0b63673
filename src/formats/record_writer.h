#pragma once
// Writes polled measurements as CSV lines or JSON lines, one record each: the
// one form of kalvixctl's poll output and of the panel's recordings. The text
// ignores the process locale (a German desktop still writes "1.5").
#include <optional>
#include <ostream>
#include <string>

#include "formats/value_text.h"
#include "link/measurement.h"

namespace kalvix {

enum class RecordFormat { Csv, Jsonl };

struct Record {
    double time = 0.0;           // seconds since the epoch
    std::optional<int> address;  // absent for a unit without address
    std::string command;
    std::optional<ReplyValue> value;

    static Record of(const Measurement& measurement) {
        return Record{measurement.time, measurement.address, measurement.command,
                      measurement.value};
    }
};

// A JSON string of UTF-8 text, control characters escaped.
std::string jsonString(const std::string& text);
// A value in JSON: booleans and numbers typed, text as a string, and null
// for none and for a float JSON cannot carry.
std::string jsonValue(const std::optional<ReplyValue>& value);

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

}  // namespace kalvix
