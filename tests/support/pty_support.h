// A pseudo-terminal for tests of terminal prompts and of output meant for the terminal only.
#pragma once

#include <string>

namespace oru_test {

class Pty {
 public:
  Pty();  // throws std::runtime_error when no pseudo-terminal can be made
  ~Pty();
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;
  // The terminal side's device path (what a program would open as its terminal).
  const char *slave_path() const { return name_.c_str(); }
  // Reads what programs wrote to the terminal until `text` appears behind the previous match
  // (true) or nothing more arrives within timeout_ms (false). seen() holds all of it.
  bool wait_for(const std::string &text, int timeout_ms = 10000);
  // Everything read from the terminal so far; drain() reads what is pending first.
  const std::string &seen() const { return seen_; }
  const std::string &drain();
  // Types bytes as the user would.
  void type(const std::string &bytes);
  // Whether the terminal echoes input now.
  bool echo_on() const;

 private:
  bool read_some(int timeout_ms);
  int master_ = -1, slave_ = -1;
  std::string name_, seen_;
  size_t matched_ = 0;
};

}  // namespace oru_test
