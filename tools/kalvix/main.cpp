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
#include "formats/audit_log.h"
#include "formats/config.h"
#include "formats/limits.h"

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
    // A panel that cannot know its limits, its broker or where to record its
    // writes does not start.
    kalvix::Limits limits;
    std::optional<kalvix::MqttSettings> mqtt;
    kalvix::SafetySettings safety;
    std::unique_ptr<kalvix::AuditLog> auditLog;
    try {
        if (const auto file = line.limits ? line.limits : config->limitsFile())
            limits = kalvix::Limits::read(*file);
        mqtt = config->mqtt();
        safety = config->safety();
        if (const auto file = line.auditLog ? line.auditLog : config->auditLogFile())
            auditLog = std::make_unique<kalvix::AuditLog>(*file);
    } catch (const kalvix::ConfigParseError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    } catch (const kalvix::AuditLogError& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }

    auto connections = std::make_unique<kalvix::Connections>();
    auto* app = new kalvix::App(std::move(connections), line.port);
    app->setLimits(std::move(limits));
    app->setMqtt(std::move(mqtt));
    app->setSafety(safety);
    app->setAuditLog(std::move(auditLog));
    wxApp::SetInstance(app);
    return wxEntry(argc, argv);
}
