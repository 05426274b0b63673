/*
 * Runs ser2net as a child process for one device. The constructor picks two free ports, writes a
 * configuration into a temporary folder, starts the program and polls the kernel's socket table
 * until both ports listen, trying again with new ports if they do not. kill() ends the process,
 * and the destructor calls it before deleting the folder.
 */
#include "support/ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kalvix::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool listeningLocally(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN; connections that merely use the port have other states.
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

int freeLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0 from the initialisation, which asks the kernel to choose one;
    // getsockname then reads the choice back. The socket is closed before returning, so the number
    // is free but not reserved.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::optional<std::string> Ser2net::program() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
}

Ser2net::Ser2net(const std::string& device, int baudrate) {
    const auto binary = program();
    if (!binary) throw std::runtime_error("ser2net is not installed");
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/kalvix-ser2net-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    _folder = folder;
    // A port another test takes between the look-up and ser2net's bind makes
    // ser2net fail to listen; then it starts again on other ports.
    for (int attempt = 0; attempt < 5 && !_process; ++attempt) {
        _rawPort = freeLocalPort();
        // The first port was released again, so the kernel may offer the same number twice; the
        // two accepters need different ones.
        do {
            _rfc2217Port = freeLocalPort();
        } while (_rfc2217Port == _rawPort);
        const std::string connector =
            "  connector: serialdev," + device + "," + std::to_string(baudrate) + "n81,local\n";
        const std::string config = _folder + "/ser2net.yaml";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ser2net starts. A further attempt overwrites it.
        std::ofstream(config) << "connection: &raw\n"
                              << "  accepter: tcp,127.0.0.1," << _rawPort << "\n"
                              << connector << "connection: &rfc2217\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << _rfc2217Port
                              << "\n"
                              << connector;
        // With -n ser2net stays in the foreground, so the process started here is the one that
        // serves the ports and receives the signals.
        auto process = std::make_unique<ChildProcess>(
            *binary, std::vector<std::string>{"-n", "-c", config, "-P", _folder + "/ser2net.pid"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        while (!up && std::chrono::steady_clock::now() < deadline) {
            up = listeningLocally(_rawPort) && listeningLocally(_rfc2217Port);
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (up) {
            _process = std::move(process);
        } else {
            // The failed instance is ended before the next attempt, which uses the same device and
            // files.
            process->signal(SIGKILL);
            process->finish(std::chrono::seconds(5));
        }
    }
    if (!_process) throw std::runtime_error("ser2net did not start listening");
}

Ser2net::~Ser2net() {
    kill();
    // The error_code overload keeps a failed deletion from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(_folder, ignored);
}

std::string Ser2net::rawAddress() const { return "tcp://127.0.0.1:" + std::to_string(_rawPort); }

std::string Ser2net::rfc2217Address() const {
    return "rfc2217://127.0.0.1:" + std::to_string(_rfc2217Port);
}

void Ser2net::kill() {
    // Lets a test call kill() itself and the destructor call it again.
    if (!_process) return;
    _process->signal(SIGKILL);
    _process->finish(std::chrono::seconds(10));
    _process.reset();
}

}  // namespace kalvix::test
