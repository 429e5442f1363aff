// `oru`: the command line over the engine. Reads the command line into CliArgs, finds the index,
// runs one command from the table (or stores / recalls) and exits 0, 1 on failure or 2 on a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "cli.h"
#include "format.h"
#include "locate.h"
#include "oru.h"
#include "oru_embed.h"
#include "platform.h"

namespace F = oru_fmt;

namespace {

int usage(const char *fmt, const char *arg) {
    fprintf(stderr, "oru: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n     (oru --help lists the commands)\n");
    return CLI_USAGE;
}

bool to_long(const char *s, long lo, long *out) {
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    if (!*s || !end || *end || v < lo) return false;
    *out = v;
    return true;
}

const CliCommand *find_command(const char *opt) {
    for (const CliCommand *c = cli_commands; c->option; ++c)
        if (strcmp(c->option, opt) == 0) return c;
    return nullptr;
}

// Options that take one argument, and where it goes.
enum class Kind { Long, Int, Text };
struct ValueOpt {
    const char *name;
    Kind kind;
    long min;
    size_t offset;
};

#define OPT(n, k, m, field) \
    { n, k, m, offsetof(CliArgs, field) }
const ValueOpt value_opts[] = {
    OPT("--after", Kind::Long, 0, after), OPT("--before", Kind::Long, 0, before),
    OPT("--limit", Kind::Int, 0, limit),  OPT("--count", Kind::Int, 0, count),
    OPT("--port", Kind::Int, 1, port),    OPT("--timeout", Kind::Int, 1, timeout),
    OPT("--from", Kind::Text, 0, from),   OPT("--to", Kind::Text, 0, to),
    OPT("--token", Kind::Text, 0, token), OPT("--dir", Kind::Text, 0, dir),
    OPT("--index", Kind::Text, 0, index), OPT("--address", Kind::Text, 0, address),
};
#undef OPT

struct Flag {
    const char *name;
    bool CliArgs::*field;
};
const Flag flags[] = {
    {"-", &CliArgs::stdin_lines}, {"-i", &CliArgs::interactive}, {"-e", &CliArgs::encrypt},
    {"--doc", &CliArgs::doc},     {"--any", &CliArgs::any},      {"--one-way", &CliArgs::one_way},
    {"--force", &CliArgs::force}, {"--purge", &CliArgs::purge},
};

struct Parsed {
    CliArgs a;
    const CliCommand *cmd = nullptr;
    bool help = false, version = false, debug = false;
};

// 0, or the exit status of a usage error (already reported).
int parse(int argc, char **argv, Parsed *p) {
    CliArgs &a = p->a;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *t = argv[i];
        if (!options || t[0] != '-') {
            a.keys.emplace_back(t);
            continue;
        }
        if (strcmp(t, "--") == 0) {
            options = false;
            continue;
        }
        if (strcmp(t, "-v") == 0 || strcmp(t, "--value") == 0) {
            if (i + 1 >= argc) return usage("%s needs a value", t);
            // Built in place at its final size: the value may be a secret (-e), so no copies
            // are left behind by growing.
            size_t total = 0;
            for (int j = i + 1; j < argc; ++j) total += strlen(argv[j]) + 1;
            a.value.reserve(total);
            for (int j = i + 1; j < argc; ++j) {
                if (j > i + 1) a.value += ' ';
                a.value += argv[j];
            }
            a.has_value = true;
            break;
        }
        if (strcmp(t, "--help") == 0 || strcmp(t, "-h") == 0) {
            p->help = true;
            continue;
        }
        if (strcmp(t, "--version") == 0) {
            p->version = true;
            continue;
        }
        if (strcmp(t, "--debug") == 0) {
            p->debug = true;
            continue;
        }
        bool done = false;
        for (const Flag &f : flags) {
            if (strcmp(t, f.name) == 0) {
                a.*(f.field) = true;
                done = true;
            }
        }
        if (done) continue;
        for (const ValueOpt &o : value_opts) {
            if (strcmp(t, o.name) != 0) continue;
            if (i + 1 >= argc) return usage("%s needs an argument", t);
            const char *arg = argv[++i];
            char *field = reinterpret_cast<char *>(&a) + o.offset;
            long v = 0;
            if (o.kind == Kind::Text) {
                *reinterpret_cast<std::string *>(field) = arg;
                if (strcmp(t, "--token") == 0) a.has_token = true;
            } else if (!to_long(arg, o.min, &v) || (o.kind == Kind::Int && v > 1000000000)) {
                fprintf(stderr, "oru: %s wants a number", t);
                return usage(", not '%s'", arg);
            } else if (o.kind == Kind::Long) {
                *reinterpret_cast<long *>(field) = v;
            } else {
                *reinterpret_cast<int *>(field) = static_cast<int>(v);
            }
            done = true;
            break;
        }
        if (done) continue;
        if (const CliCommand *c = find_command(t)) {
            if (p->cmd) return usage("one command at a time (%s)", t);
            p->cmd = c;
            int n = c->nargs < 0 ? 0 : c->nargs;
            if (c->nargs < 0 && i + 1 < argc && argv[i + 1][0] != '-') n = 1;
            for (int k = 0; k < n; ++k) {
                if (i + 1 >= argc) return usage("%s needs more arguments", t);
                a.args.emplace_back(argv[++i]);
            }
            // A new value is, like -v VALUE, the rest of the line.
            if (strcmp(t, "--set") == 0 || strcmp(t, "--add") == 0) {
                while (i + 1 < argc) a.args.back() += std::string(" ") + argv[++i];
            }
            continue;
        }
        // A long option nobody knows is a typo, not a key.
        if (t[1] == '-') return usage("unknown option '%s'", t);
        // Any other "-word" is a key token: a removal marker where keys are changed.
        a.keys.emplace_back(t);
    }
    if (a.port > 65535) return usage("%s is not a port", std::to_string(a.port).c_str());
    return 0;
}

// The command line's index: --index NAME, --dir DIR, else the usual search.
int locate(const CliArgs &a, char *out, size_t size) {
    if (!a.index.empty()) {
        int r = oru_index_path(a.index.c_str(), out, size);
        if (r == 1) return 0;
        fprintf(stderr, "oru: no index named '%s' ('oru --indexes' lists them)\n", a.index.c_str());
        return -1;
    }
    if (oru_locate(a.dir.empty() ? nullptr : a.dir.c_str(), out, size) != 0) {
        fprintf(stderr, "oru: cannot find an index (use --dir DIR)\n");
        return -1;
    }
    return 0;
}

int run(int argc, char **argv) {
    Parsed p;
    if (int rc = parse(argc, argv, &p); rc != 0) return rc;
    if (p.debug) oru_debug_flag = 1;
    if (p.help) {
        cli_help();
        return CLI_OK;
    }
    if (p.version) {
        printf("oru %s\n", oru_version());
        return CLI_OK;
    }
    CliArgs &a = p.a;
    const bool input = a.has_value || a.stdin_lines || a.interactive || a.doc || a.encrypt;
    int (*body)(IndexHandle *, const CliArgs &) = nullptr;
    bool needs_index = true;
    if (p.cmd) {
        if (input)
            return usage("%s does not store a value (drop -v, -, -i, --doc, -e)", p.cmd->option);
        if (!a.keys.empty() && strcmp(p.cmd->option, "--update") != 0)
            return usage("unexpected argument '%s'", a.keys[0].c_str());
        body = p.cmd->run;
        needs_index = p.cmd->needs_index;
    } else if (input) {
        int forms = (a.stdin_lines && !a.encrypt) + a.interactive + a.doc;
        if (forms > 1 || (a.has_value && (forms > 0)) || (a.interactive && a.encrypt))
            return usage("%s", "choose one of -v VALUE, -, -i, --doc");
        body = cli_store;
    } else if (!a.keys.empty()) {
        body = cli_recall;
    } else {
        return usage("%s", "nothing to do");
    }
    IndexHandle *h = nullptr;
    if (needs_index) {
        char dir[F::PATH_BUF];
        if (locate(a, dir, sizeof dir) != 0) return CLI_FAIL;
        h = oru_embed_open(dir);
        if (!h) {
            fprintf(stderr, "oru: cannot open the index at %s\n", dir);
            return CLI_FAIL;
        }
    }
    int rc = body(h, a);
    if (fflush(stdout) != 0 && rc == CLI_OK) rc = cli_fail("cannot write standard output");
    oru_embed_close(h);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "oru: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "oru: unexpected failure\n");
    }
    return CLI_FAIL;
}
