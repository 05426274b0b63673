/*
 * Turns one record at a time into a line on the stream the writer was given, as CSV or as a JSON
 * object, by the format fixed at construction. Both forms share isoUtcTime and formatValue; they
 * differ in quoting and in how they show what is absent, an empty CSV column or a JSON null. The
 * writer keeps no state between records, so a caller that wants column names calls writeHeader
 * itself, once and before the first write.
 */
#include "formats/record_writer.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace kalvix {
namespace {

std::string csvField(const std::string& text) {
    // Text is quoted only when a comma, quote or line break would split it, and a quote inside is
    // doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Plain char may be signed: the bytes of UTF-8 text above 0x7f would then be negative,
        // count as below 0x20 and be escaped one by one.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonValue(const std::optional<ReplyValue>& value) {
    if (!value) return "null";
    if (std::holds_alternative<std::string>(*value)) return jsonString(formatValue(*value));
    if (const auto* number = std::get_if<double>(&*value); number && !std::isfinite(*number)) {
        return "null";
    }
    return formatValue(*value);
}

std::string isoUtcTime(double secondsSinceEpoch) {
    // Whole microseconds first: a double near 1.7e9 s cannot hold .678 exactly,
    // and truncating its nearest value straight to milliseconds could give .677.
    const long long microseconds = std::llround(secondsSinceEpoch * 1e6);
    // 1700000000.678 s is 1700000000678000 microseconds and 1700000000678 milliseconds: the last
    // three digits are printed as .678, the rest are the whole seconds.
    const long long milliseconds = microseconds / 1000;
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds % 1000));
    return text;
}

void RecordWriter::writeHeader() {
    if (_format == RecordFormat::Csv) _out << "time,address,command,value\n";
}

void RecordWriter::write(const Record& record) {
    const std::string address = record.address ? std::to_string(*record.address) : "";
    if (_format == RecordFormat::Csv) {
        _out << isoUtcTime(record.time) << ',' << address << ',' << csvField(record.command) << ','
             << (record.value ? csvField(formatValue(*record.value)) : "") << '\n';
    } else {
        _out << "{\"time\":" << jsonString(isoUtcTime(record.time))
             << ",\"address\":" << (record.address ? address : "null")
             << ",\"command\":" << jsonString(record.command)
             << ",\"value\":" << jsonValue(record.value) << "}\n";
    }
}

}  // namespace kalvix
