// An editor for the command-line tests, built for every system the tests run on (no shell
// needed): run as `stand_in_editor --wait FILE`, it keeps what it was given and replaces it.
//   LOG     where to keep a copy of FILE (LOG.before), its folder (LOG.dir) and, where files
//           have modes, the modes of FILE and its folder in octal (LOG.modes)
//   NEW     the text FILE holds afterwards; "\n", "\t" and "\\" stand for themselves
//   STATUS  the exit status (default 0)
// It leaves a copy of FILE beside it as FILE.swp, as editors leave swap files. Any other
// arguments: exit status 9.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

bool read_file(const std::string &path, std::string *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

std::string unescaped(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

#ifndef _WIN32
std::string mode_of(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "?\n";
  char b[16];
  snprintf(b, sizeof b, "%o\n", static_cast<unsigned>(st.st_mode & 07777));
  return b;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || strcmp(argv[1], "--wait") != 0) return 9;
  const std::string file = argv[2], log = env("LOG");
  const size_t slash = file.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  std::string given;
  if (!read_file(file, &given)) return 8;
  if (!log.empty()) {
    if (!write_file(log + ".before", given) || !write_file(log + ".dir", dir + "\n")) return 8;
#ifndef _WIN32
    if (!write_file(log + ".modes", mode_of(file) + mode_of(dir))) return 8;
#endif
  }
  if (!write_file(file + ".swp", given) || !write_file(file, unescaped(env("NEW")))) return 8;
  return atoi(env("STATUS").c_str());
}
