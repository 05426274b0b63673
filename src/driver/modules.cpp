#include "driver/modules.h"

#include "driver/driver.h"

namespace kalvix {

Module::Module(Driver& driver, const CommandDict& commands, std::string kind)
    : driver_(driver), commands_(commands), kind_(std::move(kind)) {}

std::optional<bool> Module::checkPresence() { return present_; }

bool Module::checkCmd(std::string_view cmdName) { return driver_.checkCmd(*commands_.at(cmdName)); }

SendResult Module::sendCmd(std::string_view cmdName, std::optional<ParamValue> newValue,
                           bool retry) {
    return driver_.sendCmd(commands_.at(cmdName), std::move(newValue), retry);
}

std::string Module::toString() const {
    std::string presence;
    if (present_) presence = *present_ ? "|present" : "|absent";
    return "<" + _displayName() + presence + ">";
}

ModuleGeneral::ModuleGeneral(Driver& driver) : Module(driver, cmds::general(), "general") {}

std::optional<bool> ModuleGeneral::checkPresence() {
    _setPresent(true);
    return true;
}

ProbedModule::ProbedModule(Driver& driver, const CommandDict& commands, std::string kind,
                           std::string probeCommand)
    : Module(driver, commands, std::move(kind)), probeCommand_(std::move(probeCommand)) {}

std::optional<bool> ProbedModule::checkPresence() {
    const bool present = checkCmd(probeCommand_);
    _setPresent(present);
    return present;
}

ModuleLaser::ModuleLaser(Driver& driver) : ProbedModule(driver, cmds::laser(), "laser", "L") {}

ModulePilot::ModulePilot(Driver& driver) : ProbedModule(driver, cmds::pilot(), "pilot", "PL") {}

ModuleTec::ModuleTec(Driver& driver, std::string prefix)
    : ProbedModule(driver, cmds::tec().at(prefix), "tec", prefix + "TC"), prefix_(prefix) {}

}  // namespace kalvix
