#pragma once
// The functional modules of a driver unit: the general part every driver has,
// the laser, the pilot laser and the temperature controllers (TEC). A module
// binds its command table to its driver and knows how to probe for itself.
#include <optional>
#include <string>
#include <string_view>

#include "driver/send_result.h"
#include "link/cmds.h"
#include "link/framing.h"

namespace kalvix {

class Driver;

class Module {
  public:
    // `driver` must outlive the module; a driver keeps its modules in its own
    // module map.
    Module(Driver& driver, const CommandDict& commands, std::string kind);
    virtual ~Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Probes the module, stores the answer and returns it. The base class does
    // not probe: it returns what is stored (absent before any probe).
    virtual std::optional<bool> checkPresence();
    // Whether the driver understands the module's command `cmdName`.
    // Throws CommandLookupError for a name the module's table lacks.
    bool checkCmd(std::string_view cmdName);
    // Sends the module's command `cmdName` through the driver.
    SendResult sendCmd(std::string_view cmdName, std::optional<ParamValue> newValue = std::nullopt,
                       bool retry = true);

    std::optional<bool> present() const { return _present; }
    const CommandDict& commands() const { return _commands; }
    const std::string& kind() const { return _kind; }
    // The key under which a driver stores the module: the kind, or "tec"
    // followed by the prefix for a TEC.
    virtual std::string name() const { return _kind; }
    Driver& driver() const { return _driver; }

    // "<ModuleLaser|present>", "<ModuleTec'3'|absent>", "<ModulePilot>".
    std::string toString() const;

  protected:
    void _setPresent(bool present) { _present = present; }
    // "ModuleLaser", or "ModuleTec'3'" for a TEC.
    virtual std::string _displayName() const = 0;

  private:
    Driver& _driver;
    const CommandDict& _commands;
    std::string _kind;
    std::optional<bool> _present;
};

// Every driver has it: present without any traffic.
class ModuleGeneral : public Module {
  public:
    explicit ModuleGeneral(Driver& driver);
    std::optional<bool> checkPresence() override;

  protected:
    std::string _displayName() const override { return "ModuleGeneral"; }
};

// A module found by a command probe of one of its own commands.
class ProbedModule : public Module {
  public:
    ProbedModule(Driver& driver, const CommandDict& commands, std::string kind,
                 std::string probeCommand);
    std::optional<bool> checkPresence() override;

  private:
    std::string _probeCommand;
};

class ModuleLaser : public ProbedModule {
  public:
    explicit ModuleLaser(Driver& driver);

  protected:
    std::string _displayName() const override { return "ModuleLaser"; }
};

class ModulePilot : public ProbedModule {
  public:
    explicit ModulePilot(Driver& driver);

  protected:
    std::string _displayName() const override { return "ModulePilot"; }
};

class ModuleTec : public ProbedModule {
  public:
    // Throws std::out_of_range for a prefix without a TEC table.
    ModuleTec(Driver& driver, std::string prefix);
    const std::string& prefix() const { return _prefix; }
    std::string name() const override { return kind() + _prefix; }

  protected:
    std::string _displayName() const override { return "ModuleTec'" + _prefix + "'"; }

  private:
    std::string _prefix;
};

}  // namespace kalvix
