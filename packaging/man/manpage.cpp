// Builds a manual page (roff, man macros) from a program's own --help output and the page's
// prose in cli/manual.txt, so the options and commands a page lists are always the ones the
// program has.
//
//   oru_manpage PAGE MANUAL VERSION PROGRAM OUT
//
// runs `PROGRAM --help`, takes the block "= PAGE" of MANUAL and writes the page to OUT.
// In the block: a line "- TEXT" is the NAME line, an upper-case line a section, "@usage" the
// usage lines of the help, "@help" the rest of the help; other lines are text, and lines that
// begin with two spaces are "TERM  DESCRIPTION" entries, as in the help.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// roff text: backslashes and minus signs escaped, a leading control character neutralised.
std::string esc(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

size_t indent_of(const std::string &s) {
  size_t n = s.find_first_not_of(' ');
  return n == std::string::npos ? s.size() : n;
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

bool is_section(const std::string &s) {
  if (s.empty() || !isupper(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!isupper(static_cast<unsigned char>(c)) && c != ' ') return false;
  return true;
}

// Writes help-style lines: entries "  TERM  DESCRIPTION" (a description may go on over more
// indented lines, or start on the next line when the term is long), sub-headings ending in
// ":", text, and, under a heading that names examples, verbatim lines.
class Writer {
 public:
  Writer(std::string &out, std::string section) : out_(out), section_(std::move(section)) {}

  void lines(const std::vector<std::string> &in) {
    for (const std::string &l : in) line(l);
    end_block();
  }

 private:
  void line(const std::string &l) {
    if (trim(l).empty()) {
      end_block();
      return;
    }
    size_t ind = indent_of(l);
    if (ind == 0 && l.back() == ':') {
      end_block();
      std::string head = l.substr(0, l.size() - 1);
      examples_ = head.rfind("Examples", 0) == 0;
      // The page's own section may already say it ("OPTIONS" over "Options:").
      if (!same_words(head, section_)) out_ += ".SS \"" + esc(head) + "\"\n";
      return;
    }
    if (examples_) {
      if (mode_ != Mode::verbatim) {
        end_block();
        out_ += ".PP\n.RS 4\n.nf\n";
        mode_ = Mode::verbatim;
      }
      out_ += esc(trim(l)) + "\n";
      return;
    }
    if (ind == 0) {
      if (mode_ != Mode::text) {
        end_block();
        out_ += ".PP\n";
        mode_ = Mode::text;
      }
      out_ += esc(l) + "\n";
      return;
    }
    std::string body = trim(l);
    // A line indented past the terms goes on with the entry above (or gives a long term its
    // description).
    if (ind > 4 && mode_ == Mode::entry) {
      out_ += esc(body) + "\n";
      return;
    }
    size_t gap = body.find("  ");
    // A term alone on its line: an option, a key form, a path (its description follows).
    bool entry = gap != std::string::npos || body[0] == '-' || body[0] == '~' || body[0] == '/' ||
                 body.rfind("KEY", 0) == 0;
    if (!entry) {
      if (mode_ != Mode::indented) {
        end_block();
        out_ += ".IP \"\" 4\n";
        mode_ = Mode::indented;
      }
      out_ += esc(body) + "\n";
      return;
    }
    end_block();
    std::string term = gap == std::string::npos ? body : body.substr(0, gap);
    out_ += ".TP\n\\fB" + esc(term) + "\\fR\n";
    if (gap != std::string::npos) out_ += esc(trim(body.substr(gap))) + "\n";
    mode_ = Mode::entry;
  }

  void end_block() {
    if (mode_ == Mode::verbatim) out_ += ".fi\n.RE\n";
    mode_ = Mode::none;
  }

  enum class Mode { none, text, entry, indented, verbatim };
  static bool same_words(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }

  std::string &out_;
  std::string section_;
  Mode mode_ = Mode::none;
  bool examples_ = false;
};

std::string run_help(const std::string &program) {
  std::string cmd = "'" + program + "' --help";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  return pclose(p) == 0 ? text : "";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: oru_manpage PAGE MANUAL VERSION PROGRAM OUT\n");
    return 2;
  }
  const std::string page = argv[1], version = argv[3];
  std::ifstream manual_in(argv[2]);
  std::stringstream manual;
  manual << manual_in.rdbuf();
  std::string help = run_help(argv[4]);
  if (!manual_in || help.empty()) {
    fprintf(stderr, "oru_manpage: cannot read %s or run %s --help\n", argv[2], argv[4]);
    return 1;
  }

  // The help: usage lines up to the first blank line, then the rest.
  std::vector<std::string> usage, rest;
  bool in_usage = true;
  for (const std::string &l : split_lines(help)) {
    if (in_usage && trim(l).empty()) {
      in_usage = false;
      continue;
    }
    (in_usage ? usage : rest).push_back(l);
  }
  if (!usage.empty() && usage[0].rfind("usage: ", 0) == 0) {
    usage[0] = usage[0].substr(7);
    for (size_t i = 1; i < usage.size(); ++i) usage[i] = trim(usage[i]);
  }

  std::string upper;
  for (char c : page) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string out =
      ".TH " + esc(upper) + " 1 \"\" \"ORU " + esc(version) + "\" \"User Commands\"\n";
  bool in_page = false, found = false;
  std::string section;  // the current .SH
  std::vector<std::string> block;
  auto flush = [&] {
    Writer(out, section).lines(block);
    block.clear();
  };
  for (const std::string &l : split_lines(manual.str())) {
    if (l.rfind("#", 0) == 0) continue;
    if (l.rfind("= ", 0) == 0) {
      if (in_page) flush();
      in_page = l.substr(2) == page;
      found = found || in_page;
      continue;
    }
    if (!in_page) continue;
    if (l.rfind("- ", 0) == 0) {
      out += ".SH NAME\n" + esc(page) + " \\- " + esc(l.substr(2)) + "\n";
    } else if (l == "@usage") {
      flush();
      out += ".nf\n";
      for (const std::string &u : usage) {
        size_t sp = u.find(' ');
        out += "\\fB" + esc(u.substr(0, sp)) + "\\fR" +
               (sp == std::string::npos ? "" : esc(u.substr(sp))) + "\n";
      }
      out += ".fi\n";
    } else if (l == "@help") {
      flush();
      Writer(out, section).lines(rest);
    } else if (is_section(l)) {
      flush();
      section = l;
      out += ".SH " + esc(l) + "\n";
    } else {
      block.push_back(l);
    }
  }
  if (in_page) flush();
  if (!found) {
    fprintf(stderr, "oru_manpage: no page \"= %s\" in %s\n", page.c_str(), argv[2]);
    return 1;
  }
  std::ofstream o(argv[5], std::ios::binary);
  o << out;
  return o.flush() ? 0 : 1;
}
