#pragma once
// What a send through the driver layer hands back besides its errors.
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "link/measurement.h"

namespace kalvix {

// The driver (or the connection) is not healthy: nothing was sent.
struct NotConnected {};

// std::monostate: absent - no driver is registered at that address (nothing
// was sent), or the port closed while the line was written.
using SendResult = std::variant<std::monostate, NotConnected, Measurement>;

// How a text exchange through the driver layer ended.
enum class TextOutcome {
    NoDriver,     // no driver registered at that address: nothing was sent
    NotAnswered,  // the driver is not healthy, or the exchange failed with an
                  // error other than a time-out (that error is dropped)
    Answered,     // the driver replied
};

// The result of a text exchange: the reply when there is one, and why there is
// none otherwise. Tests as true only when the driver answered.
template <typename Reply>
class TextResult {
  public:
    TextResult(TextOutcome outcome) : _outcome(outcome) {}  // NOLINT: implicit on purpose
    TextResult(Reply reply)
        : _outcome(TextOutcome::Answered), _reply(std::move(reply)) {}  // NOLINT

    TextOutcome outcome() const { return _outcome; }
    explicit operator bool() const { return _reply.has_value(); }
    bool has_value() const { return _reply.has_value(); }
    // Throws std::bad_optional_access when the driver did not answer.
    const Reply& value() const { return _reply.value(); }
    const Reply& operator*() const { return value(); }
    const Reply* operator->() const { return &value(); }

  private:
    TextOutcome _outcome;
    std::optional<Reply> _reply;
};

}  // namespace kalvix
