/*
 * Creates a pty pair, unlocking the master before the slave is opened and made raw. The object
 * owns both descriptors, and -1 marks a closed one.
 */
#include "sim/pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace kalvix::sim {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyPair::PtyPair() {
    _master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0) fail("posix_openpt");
    try {
        if (grantpt(_master) != 0) fail("grantpt");
        if (unlockpt(_master) != 0) fail("unlockpt");
        char path[128];
        if (ptsname_r(_master, path, sizeof path) != 0) fail("ptsname_r");
        _slavePath = path;
        const int flags = fcntl(_master, F_GETFL);
        if (flags < 0 || fcntl(_master, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");

        _heldSlave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (_heldSlave < 0) fail("open pty slave");
        termios settings{};
        if (tcgetattr(_heldSlave, &settings) != 0) fail("tcgetattr");
        cfmakeraw(&settings);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        if (tcsetattr(_heldSlave, TCSANOW, &settings) != 0) fail("tcsetattr");
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was opened is closed
        // here. The exception already holds its errno, which closing cannot disturb.
        close();
        throw;
    }
}

PtyPair::~PtyPair() { close(); }

void PtyPair::close() {
    if (_heldSlave >= 0) ::close(_heldSlave);
    if (_master >= 0) ::close(_master);
    // Resetting to -1 makes a second close, such as the destructor's, do nothing instead of
    // closing a descriptor number that has since been reused.
    _heldSlave = -1;
    _master = -1;
}

}  // namespace kalvix::sim
