// kalvix: the control panel. Reads the command line, the catalog and the
// configuration file before any window opens, so --help, --print-config and
// usage errors work without a display.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/window/command_line.h"
#include "app/window/kalvixui.h"
#include "app/window/localisation.h"
#include "formats/config.h"

int main(int argc, char** argv) {
    const auto parsed = kalvix::parseCommandLine(argc, argv);
    if (const auto* exit = std::get_if<kalvix::CommandLineExit>(&parsed)) return exit->status;
    const kalvix::CommandLine& line = std::get<kalvix::CommandLine>(parsed);

    kalvix::init_gettext();

    std::unique_ptr<kalvix::Config> config;
    try {
        config = std::make_unique<kalvix::Config>();
    } catch (const kalvix::ConfigParseError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    if (line.printConfig) {
        std::cout << kalvix::configToJson(config->root()) << std::endl;
        return 0;
    }

    auto connections = std::make_unique<kalvix::Connections>();
    wxApp::SetInstance(new kalvix::App(std::move(connections), line.port));
    return wxEntry(argc, argv);
}
