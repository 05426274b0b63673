/*
 * Runs a mosquitto broker as a child process on loopback ports, configured from a temporary
 * folder, and records the messages a subscriber receives. The constructor makes the folder, the
 * ports and, for TLS, the certificates once, then calls start(). A kill() followed by start()
 * reuses them and writes the configuration, password and ACL files anew. _process is null while no
 * broker is held, and kill(), pause() and resume() then do nothing. On the subscriber's side, a
 * client callback stores each message under a mutex and wakes those blocked in waitFor().
 */
#include "support/mosquitto_broker.h"

#include <mosquitto.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/ser2net.h"

namespace kalvix::test {

std::optional<std::string> MosquittoBroker::program() {
    for (const char* path :
         {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"})
        if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
}

namespace {

// Runs openssl or mosquitto_passwd, wherever the system keeps it.
void run(const std::string& program, const std::vector<std::string>& args) {
    std::string path;
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/usr/sbin/"})
        if (::access((std::string(folder) + program).c_str(), X_OK) == 0) {
            path = std::string(folder) + program;
            break;
        }
    if (path.empty()) throw std::runtime_error(program + " is not installed");
    const ProcessResult result = runProgram(path, args);
    // A status of -1, for a tool ended by a signal or by the time-out, fails here too.
    if (result.exitStatus != 0)
        throw std::runtime_error(program + " failed: " + result.err + result.out);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    // One check covers both steps: a failed open sets the stream's fail state, and the write
    // leaves it set.
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

MosquittoBroker::MosquittoBroker(BrokerSecurity security) : _security(std::move(security)) {
    char folder[] = "/tmp/kalvix-mosquitto-XXXXXX";
    // mkdtemp replaces the X's in place, so the name has to be a writable array.
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    _folder = folder;
    _port = freeLocalPort();
    if (_security.tls) {
        // Without TLS this stays 0, which start() takes as "no second listener to wait for".
        _tlsPort = freeLocalPort();
        // Has to come before the signing below, which reads both ca.crt and ca.key.
        _caFile = _makeCa("ca");
        // The broker's key and a certificate for the address clients dial:
        // libmosquitto checks the name as well as the signature.
        const std::string server = _folder + "/server";
        // Makes the key and a signing request. -nodes leaves the key unencrypted, so the broker
        // can load it without a passphrase.
        run("openssl",
            {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-subj", "/CN=127.0.0.1", "-keyout", server + ".key", "-out", server + ".csr"});
        // The address goes into an extension file because the signing step takes its extensions
        // from there and not from the request.
        writeFile(server + ".ext", "subjectAltName=IP:127.0.0.1\n");
        run("openssl", {"x509", "-req", "-in", server + ".csr", "-CA", _caFile, "-CAkey",
                        _folder + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
                        server + ".ext", "-out", server + ".crt"});
    }
    start();
}

// With the name "ca" this writes ca.key and ca.crt. A second call with the same name replaces both
// files, so each CA in use needs its own name.
std::string MosquittoBroker::_makeCa(const std::string& name) {
    const std::string base = _folder + "/" + name;
    run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=kalvix test " + name, "-keyout",
                    base + ".key", "-out", base + ".crt"});
    return base + ".crt";
}

std::string MosquittoBroker::unrelatedCaFile() { return _makeCa("unrelated-ca"); }

// Appends to a configuration that already holds the plain listener. The order matters: cafile,
// certfile and keyfile apply to the listener named last before them, so they follow the TLS one
// and leave the plain port unencrypted.
void MosquittoBroker::_writeSecurity(std::ostream& config) {
    if (!_security.users.empty()) {
        const std::string passwords = _folder + "/passwords";
        bool first = true;
        for (const auto& [user, password] : _security.users) {
            std::vector<std::string> args{"-b"};
            // -c creates the file anew and would drop the users added before, so only the first
            // call passes it. With two users, the first run has "-b -c" and the second just "-b".
            // After a restart the file is thus rebuilt, not extended.
            if (first) args.push_back("-c");
            args.insert(args.end(), {passwords, user, password});
            run("mosquitto_passwd", args);
            first = false;
        }
        config << "password_file " << passwords << "\n";
    }
    if (!_security.acl.empty()) {
        const std::string acl = _folder + "/acl";
        writeFile(acl, _security.acl);
        config << "acl_file " << acl << "\n";
    }
    if (_security.tls) {
        config << "listener " << _tlsPort << " 127.0.0.1\n"
               << "cafile " << _caFile << "\n"
               << "certfile " << _folder << "/server.crt\n"
               << "keyfile " << _folder << "/server.key\n";
    }
}

MosquittoBroker::~MosquittoBroker() {
    // The broker goes first, so that it no longer uses the folder being removed. The error_code
    // overload keeps remove_all from throwing out of the destructor when a file cannot be deleted.
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
}

void MosquittoBroker::start() {
    const auto binary = program();
    if (!binary) throw std::runtime_error("mosquitto is not installed");
    // A broker already held, even a paused one, is left as it is; only kill() clears the way for a
    // new one.
    if (_process) return;
    const std::string config = _folder + "/mosquitto.conf";
    {
        // The inner block closes and so flushes the file before mosquitto is started to read it.
        std::ofstream file(config);
        // mosquitto 2 refuses anonymous clients once a password file is set.
        file << "allow_anonymous " << (_security.users.empty() ? "true" : "false") << "\n"
             << "persistence false\n";
        // As root mosquitto drops to the user "mosquitto" unless told to stay.
        if (::geteuid() == 0) file << "user root\n";
        file << "listener " << _port << " 127.0.0.1\n";
        _writeSecurity(file);
    }
    // Kept in a local until the ports answer: if the wait fails, _process stays null and start()
    // can be called again.
    auto process = std::make_unique<ChildProcess>(*binary, std::vector<std::string>{"-c", config});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!listeningLocally(_port) || (_tlsPort != 0 && !listeningLocally(_tlsPort))) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Killed before finish(), so that the pipes end and the error text is collected
            // without using up the 5 seconds.
            process->signal(SIGKILL);
            const ProcessResult result = process->finish(std::chrono::seconds(5));
            throw std::runtime_error("mosquitto did not start listening: " + result.err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _process = std::move(process);
}

// SIGKILL also ends a broker held by pause(). finish() reaps the process before the pointer is
// cleared, so a following start() does not meet the old one still on the port.
void MosquittoBroker::kill() {
    if (!_process) return;
    _process->signal(SIGKILL);
    _process->finish(std::chrono::seconds(10));
    _process.reset();
}

void MosquittoBroker::pause() {
    if (_process) _process->signal(SIGSTOP);
}

void MosquittoBroker::resume() {
    if (_process) _process->signal(SIGCONT);
}

// The callback can run on the client's network thread before this constructor returns, for
// instance with retained messages that answer the subscription.
MqttSubscriber::MqttSubscriber(int port, const std::string& filter, const MqttLogin& login)
    : _client(port, filter, login,
              [this](const mosquitto_message& message, const mqtt5__property*) { keep(message); }) {
}

MqttSubscriber::~MqttSubscriber() = default;

std::optional<MqttMessage> MqttSubscriber::waitFor(
    const std::function<bool(const MqttMessage&)>& wanted, std::chrono::milliseconds timeout) {
    // `wanted` runs with _mutex held, so it must not call messages() or waitFor() on this
    // subscriber.
    std::unique_lock lock(_mutex);
    // Lives across wake-ups, so each message is tested once per call: if three are refused at
    // first, the next arrival is tested from index 3. A new call starts at 0 again, and as nothing
    // is removed, it can return the same message.
    std::size_t seen = 0;
    std::optional<MqttMessage> found;
    _arrived.wait_for(lock, timeout, [&] {
        for (; seen < _messages.size() && !found; ++seen)
            if (wanted(_messages[seen])) found = _messages[seen];
        return found.has_value();
    });
    return found;
}

std::optional<MqttMessage> MqttSubscriber::waitFor(const std::string& topic,
                                                   const std::string& part,
                                                   std::chrono::milliseconds timeout) {
    // The topic must be equal; wildcards are not interpreted. An empty `part` accepts any payload.
    return waitFor(
        [&](const MqttMessage& message) {
            return message.topic == topic && message.payload.find(part) != std::string::npos;
        },
        timeout);
}

std::vector<MqttMessage> MqttSubscriber::messages() const {
    std::lock_guard lock(_mutex);
    return _messages;
}

// Copies the message, since libmosquitto frees its own after the callback. The payload is taken by
// length because it has no terminating zero.
void MqttSubscriber::keep(const mosquitto_message& message) {
    MqttMessage kept{message.topic,
                     std::string(static_cast<const char*>(message.payload),
                                 static_cast<std::size_t>(message.payloadlen)),
                     message.retain};
    {
        std::lock_guard lock(_mutex);
        _messages.push_back(std::move(kept));
    }
    // Wakes all waiters, as each may want a different message.
    _arrived.notify_all();
}

}  // namespace kalvix::test
