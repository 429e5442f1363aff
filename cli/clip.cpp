// --clip: a value to the clipboard, cleared after a while by a part of the program that stays
// behind, and cleared only if the clipboard still holds that value (whatever the user copied
// since is left alone). On Linux a clipboard tool found on PATH holds it (wl-copy, xclip,
// xsel); Windows has its own clipboard.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "base/format.h"
#include "crypto/oru_crypto.h"
#include "platform/log.h"
#include "platform/platform.h"

namespace F = oru_fmt;

namespace {

// One clipboard tool: how it copies its standard input, prints what it holds, and empties it
// (no clear: it copies an empty input).
struct ClipTool {
  const char *name;
  std::vector<const char *> copy, paste, clear;
};

const std::vector<ClipTool> &clip_tools() {
  static const std::vector<ClipTool> tools = {
      {"wl-copy",
       {"wl-copy", nullptr},
       {"wl-paste", "--no-newline", nullptr},
       {"wl-copy", "--clear", nullptr}},
      {"xclip",
       {"xclip", "-selection", "clipboard", "-in", nullptr},
       {"xclip", "-selection", "clipboard", "-out", nullptr},
       {}},
      {"xsel",
       {"xsel", "--clipboard", "--input", nullptr},
       {"xsel", "--clipboard", "--output", nullptr},
       {"xsel", "--clipboard", "--clear", nullptr}},
  };
  return tools;
}

// The first tool found on PATH; a Wayland session prefers its own.
const ClipTool *find_tool() {
  const auto &tools = clip_tools();
  const bool wayland = plat_getenv(F::CLI_WAYLAND_ENV) != nullptr;
  std::vector<const ClipTool *> order;
  for (const ClipTool &t : tools)
    if (wayland == (strcmp(t.name, "wl-copy") == 0)) order.push_back(&t);
  for (const ClipTool &t : tools)
    if (wayland != (strcmp(t.name, "wl-copy") == 0)) order.push_back(&t);
  for (const ClipTool *t : order)
    if (plat_on_path(t->name)) return t;
  return nullptr;
}

// Seconds until the clipboard is cleared: ORU_CLIP_TIME, else 30.
int clip_seconds() {
  const char *s = plat_getenv(F::CLI_CLIP_TIME_ENV);
  char *end = nullptr;
  const long v = s ? strtol(s, &end, 10) : 0;
  return s && end && *end == '\0' && v > 0 && v <= 86400 ? static_cast<int>(v)
                                                         : F::CLI_CLIP_SECONDS;
}

// The hash the value is known by once it is wiped: keyed with random bytes, so that even a
// short value cannot be found from it.
struct ClipMark {
  unsigned char key[32];
  unsigned char hash[32];
  bool of(std::string_view text, unsigned char out[32]) const {
    std::string buf(reinterpret_cast<const char *>(key), sizeof key);
    buf.append(text);
    const bool ok = oruc_hash(buf.data(), buf.size(), out) == 0;
    oruc_wipe(buf.data(), buf.size());
    return ok;
  }
  bool matches(std::string_view text) const {
    unsigned char h[32];
    return of(text, h) && oruc_verify(h, hash) == 1;
  }
};

std::string hex(const unsigned char *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

bool unhex(std::string_view s, unsigned char *out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned v = 0;
    if (sscanf(std::string(s.substr(2 * i, 2)).c_str(), "%2x", &v) != 1) return false;
    out[i] = static_cast<unsigned char>(v);
  }
  return true;
}

// Whether the running program is `oru` itself (and not a test that runs the command line in
// its own process), which can be started again to clear the clipboard.
bool is_this_program(const char *self) {
  const char *base = strrchr(self, '/');
  base = base ? base + 1 : self;
  return plat_strcasecmp(base, F::CLI_PROGRAM_FILE) == 0;
}

// Waits, then empties the clipboard if it still holds the value the mark was made of.
void clear_later(const ClipTool *tool, const ClipMark &mark, int seconds) {
  plat_sleep_ms(seconds * 1000);
  std::vector<char> now(F::CLI_CLIP_MAX + 2);
  bool ours = false;
  if (tool) {
    PlatRunIo io;
    io.output = now.data();
    io.output_size = now.size();
    ours = plat_run(tool->paste.data(), &io) == 0 && mark.matches({now.data(), io.output_len});
    if (ours) {
      PlatRunIo empty;
      (void)plat_run(tool->clear.empty() ? tool->copy.data() : tool->clear.data(), &empty);
    }
  } else {
    size_t len = 0;
    ours = plat_clipboard_get(now.data(), now.size(), &len) == 0 && mark.matches({now.data(), len});
    if (ours) (void)plat_clipboard_clear();
  }
  oruc_wipe(now.data(), now.size());
}

}  // namespace

int cli_clip(std::span<char> text) {
  // The caller's copy is the only one here; once the clipboard holds the text it goes, before
  // the part that waits is made (a fork would carry it along for the whole wait).
  auto forget = [&text] {
    if (!text.empty()) oruc_wipe(text.data(), text.size());
  };
  if (text.size() > F::CLI_CLIP_MAX) {
    forget();
    return cli_fail(F::CLI_MSG_CLIP_LONG, static_cast<unsigned long>(F::CLI_CLIP_MAX));
  }
  ClipMark mark{};
  if (oruc_random(mark.key, sizeof mark.key) != 0 ||
      !mark.of({text.data(), text.size()}, mark.hash)) {
    forget();
    return cli_fail("%s", F::CLI_MSG_CLIP_FAILED);
  }
  const int seconds = clip_seconds();
  // Windows: the system's clipboard, and a fresh start of this program to clear it.
  const int native = plat_clipboard_set(text.data(), text.size());
  if (native != -2) forget();
  if (native == -1) return cli_fail("%s", F::CLI_MSG_CLIP_FAILED);
  if (native == 0) {
    char self[F::PATH_BUF];
    const std::string secs = std::to_string(seconds);
    const std::string key = hex(mark.key, sizeof mark.key), hash = hex(mark.hash, sizeof mark.hash);
    oruc_wipe(&mark, sizeof mark);
    const char *argv[] = {self, F::CLI_CLIP_CLEAR_ARG, secs.c_str(), nullptr};
    // The mark travels in the environment, which only this user can read; it is no secret
    // anyway, but need not show in a list of processes.
    const bool started = plat_self_path(self, sizeof self) == 0 && is_this_program(self) &&
                         plat_setenv(F::CLI_CLIP_MARK_ENV, (key + hash).c_str()) == 0 &&
                         plat_spawn_detached(argv) == 0;
    (void)plat_setenv(F::CLI_CLIP_MARK_ENV, nullptr);
    if (!started) {
      log_write(F::CLI_MSG_CLIP_NOT_CLEARED);
      return CLI_OK;
    }
    log_printf(F::CLI_MSG_CLIPPED, seconds);
    return CLI_OK;
  }
  const ClipTool *tool = find_tool();
  if (!tool) {
    forget();
    return cli_fail("%s", F::CLI_MSG_NO_CLIPBOARD);
  }
  PlatRunIo io;
  io.input = text.data();
  io.input_len = text.size();
  const int rc = plat_run(tool->copy.data(), &io);
  forget();
  if (rc != 0) return cli_fail(F::CLI_MSG_CLIP_TOOL_FAILED, tool->name, rc);
  const int part = plat_detach();
  if (part == 0) {
    clear_later(tool, mark, seconds);
    oruc_wipe(&mark, sizeof mark);
    plat_exit_now(0);
  }
  oruc_wipe(&mark, sizeof mark);
  if (part < 0) {
    log_write(F::CLI_MSG_CLIP_NOT_CLEARED);
    return CLI_OK;
  }
  log_printf(F::CLI_MSG_CLIPPED, seconds);
  return CLI_OK;
}

int cli_clip_clear_run(const char *seconds) {
  ClipMark mark{};
  const char *m = plat_getenv(F::CLI_CLIP_MARK_ENV);
  const int secs = atoi(seconds);
  if (!m || strlen(m) != 128 || secs <= 0 || !unhex(std::string_view(m, 64), mark.key, 32) ||
      !unhex(std::string_view(m + 64, 64), mark.hash, 32))
    return CLI_USAGE;
  clear_later(nullptr, mark, secs);
  return CLI_OK;
}
