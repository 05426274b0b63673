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
    TextResult(TextOutcome outcome) : outcome_(outcome) {}  // NOLINT: implicit on purpose
    TextResult(Reply reply)
        : outcome_(TextOutcome::Answered), reply_(std::move(reply)) {}  // NOLINT

    TextOutcome outcome() const { return outcome_; }
    explicit operator bool() const { return reply_.has_value(); }
    bool has_value() const { return reply_.has_value(); }
    // Throws std::bad_optional_access when the driver did not answer.
    const Reply& value() const { return reply_.value(); }
    const Reply& operator*() const { return value(); }
    const Reply* operator->() const { return &value(); }

  private:
    TextOutcome outcome_;
    std::optional<Reply> reply_;
};

}  // namespace kalvix
