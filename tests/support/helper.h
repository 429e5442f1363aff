// Helpers: functions that a test runs in a process of their own, so that they have their own
// memory, can be stopped and die alone. On POSIX the process is a fork that calls the function;
// on Windows it is this test program started again as "PROGRAM --oru-helper NAME ARGS..."
// (tests/win32/test_main_win32.cpp runs the helper there instead of the tests). Header-only, so
// that the Windows main reaches the table without the rest of the support library.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace oru_test {

using HelperFn = int (*)(const std::vector<std::string> &args);

inline std::map<std::string, HelperFn> &helper_table() {
  static std::map<std::string, HelperFn> table;
  return table;
}

inline bool register_helper(const char *name, HelperFn fn) {
  helper_table()[name] = fn;
  return true;
}

inline HelperFn find_helper(const std::string &name) {
  auto it = helper_table().find(name);
  return it == helper_table().end() ? nullptr : it->second;
}

}  // namespace oru_test

// Defines a helper: ORU_TEST_HELPER(name) { ... uses args ... return status; }
#define ORU_TEST_HELPER(name)                                                             \
  int name(const std::vector<std::string> &args);                                         \
  [[maybe_unused]] const bool name##_registered = oru_test::register_helper(#name, name); \
  int name(const std::vector<std::string> &args)
