#pragma once
// Switches the C library's locale (LC_ALL) for one scope and restores the
// previous one when the scope ends.
#include <clocale>
#include <string>

namespace kalvix::test {

class LocaleScope {
  public:
    explicit LocaleScope(const char* name)
        : _saved(std::setlocale(LC_ALL, nullptr)),
          _active(std::setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, _saved.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

    // False when the locale is not installed; the previous one then stays.
    bool active() const { return _active; }

  private:
    std::string _saved;
    bool _active;
};

}  // namespace kalvix::test
