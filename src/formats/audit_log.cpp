#include "formats/audit_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "formats/record_writer.h"

namespace kalvix {
namespace {

std::string loginName() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return entry->pw_name;
    return std::to_string(::geteuid());
}

std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return "";
    return name.data();
}

std::string failure(const std::string& what, const std::filesystem::path& file) {
    return std::string("audit log ") + file.string() + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

std::string auditLine(const AuditEntry& entry, const std::string& user, const std::string& host) {
    std::string line = std::string("{\"time\":") + jsonString(isoUtcTime(entry.time));
    line += ",\"user\":";
    line += jsonString(user);
    line += ",\"host\":";
    line += jsonString(host);
    line += ",\"source\":";
    line += jsonString(entry.source);
    if (!entry.commander.empty()) {
        line += ",\"commander\":";
        line += jsonString(entry.commander);
    }
    if (!entry.clientId.empty()) {
        line += ",\"client\":";
        line += jsonString(entry.clientId);
    }
    if (!entry.cause.empty()) {
        line += ",\"cause\":";
        line += jsonString(entry.cause);
    }
    line += ",\"address\":";
    line += (entry.address ? std::to_string(*entry.address) : "null");
    line += ",\"serial\":";
    line += (entry.serial ? std::to_string(*entry.serial) : "null");
    line += ",\"command\":";
    line += entry.acknowledged ? "null" : jsonString(entry.command);
    line += ",\"before\":";
    line += jsonValue(entry.before);
    line += ",\"requested\":";
    line += jsonValue(replyValueOf(entry.requested));
    const bool done = (entry.sent && !entry.stopped) || entry.acknowledged;
    line += std::string(",\"decision\":") + (entry.acknowledged ? "\"acknowledged\""
                                             : done             ? "\"sent\""
                                             : entry.sent       ? "\"stopped\""
                                                                : "\"refused\"");
    if (!done) {
        line += ",\"reason\":";
        line += jsonString(entry.reason);
    }
    line += ",\"readBack\":";
    line += jsonValue(entry.readBack);
    return line + "}";
}

AuditLog::AuditLog(const std::filesystem::path& file)
    : _file(file), _user(loginName()), _host(hostName()) {
    _fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (_fd < 0) throw AuditLogError(failure("cannot be opened", file));
}

AuditLog::~AuditLog() {
    if (_fd >= 0) ::close(_fd);
}

void AuditLog::append(const AuditEntry& entry) {
    const std::string line = auditLine(entry, _user, _host) + "\n";
    // One write of the whole line: with O_APPEND, lines of several writers
    // never interleave.
    const ssize_t written = ::write(_fd, line.data(), line.size());
    if (written < 0) throw AuditLogError(failure("a line cannot be written", _file));
    if (static_cast<std::size_t>(written) != line.size()) {
        errno = ENOSPC;
        throw AuditLogError(failure("a line was cut short", _file));
    }
    if (::fdatasync(_fd) != 0) throw AuditLogError(failure("a line cannot be synced", _file));
}

}  // namespace kalvix
