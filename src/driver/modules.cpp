/*
 * Looks a command name up in a module's own table and hands the command found there to the driver.
 * Presence has three states: it stays unset until checkPresence() stores an answer, and toString()
 * prints that stored state without probing.
 */
#include "driver/modules.h"

#include <utility>

#include "driver/driver.h"

namespace kalvix {

Module::Module(Driver& driver, const CommandDict& commands, std::string kind)
    : _driver(driver), _commands(commands), _kind(std::move(kind)) {}

std::optional<bool> Module::checkPresence() { return _present; }

bool Module::checkCmd(std::string_view cmdName) { return _driver.checkCmd(*_commands.at(cmdName)); }

SendResult Module::sendCmd(std::string_view cmdName, std::optional<ParamValue> newValue,
                           bool retry) {
    return _driver.sendCmd(_commands.at(cmdName), std::move(newValue), retry);
}

std::string Module::toString() const {
    std::string presence;
    if (_present) presence = *_present ? "|present" : "|absent";
    std::string text = "<";
    text += _displayName();
    text += presence;
    text += '>';
    return text;
}

ModuleGeneral::ModuleGeneral(Driver& driver) : Module(driver, cmds::general(), "general") {}

std::optional<bool> ModuleGeneral::checkPresence() {
    _setPresent(true);
    return true;
}

ProbedModule::ProbedModule(Driver& driver, const CommandDict& commands, std::string kind,
                           std::string probeCommand)
    : Module(driver, commands, std::move(kind)), _probeCommand(std::move(probeCommand)) {}

std::optional<bool> ProbedModule::checkPresence() {
    // The probe runs afresh on each call. If checkCmd throws, nothing is stored and the previous
    // answer stays.
    const bool present = checkCmd(_probeCommand);
    _setPresent(present);
    return present;
}

ModuleLaser::ModuleLaser(Driver& driver) : ProbedModule(driver, cmds::laser(), "laser", "L") {}

ModulePilot::ModulePilot(Driver& driver) : ProbedModule(driver, cmds::pilot(), "pilot", "PL") {}

// The base is built before _prefix, so the table lookup and the probe name still read prefix
// before it is moved from. Prefix "3" gives the probe "3TC".
ModuleTec::ModuleTec(Driver& driver, std::string prefix)
    : ProbedModule(driver, cmds::tec().at(prefix), "tec", prefix + "TC"),
      _prefix(std::move(prefix)) {}

}  // namespace kalvix
