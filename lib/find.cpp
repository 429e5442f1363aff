// Text search over record values.

#include "find.h"

#include <cstring>
#include <string>

#include "format.h"
#include "platform.h"
#include "tomb.h"

namespace {

// Only ASCII letters fold: bytes of multi-byte characters must match exactly.
inline unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Whether hay holds the already folded needle (of length n > 0).
bool holds(const char *hay, const std::string &needle) {
    const size_t n = needle.size();
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    for (const char *p = hay; *p; ++p) {
        if (fold(static_cast<unsigned char>(*p)) != first) continue;
        size_t i = 1;
        while (i < n && p[i] &&
               fold(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(needle[i]))
            ++i;
        if (i == n) return true;
        if (!p[i]) return false;  // the rest of hay is shorter than needle
    }
    return false;
}

struct FindCtx {
    const TombSet *dead;
    const std::string *needle;
    FILE *out;
    int written;
};

int find_line(long id, const char *, const char *, const char *value, void *user) {
    auto *c = static_cast<FindCtx *>(user);
    if (!c->needle->empty() && !holds(value, *c->needle)) return 0;
    if (c->dead->contains(id)) return 0;
    if (plat_fprintf(c->out, oru_fmt::FIND_LINE, id, value) < 0) return -1;
    ++c->written;
    return 0;
}

}  // namespace

int oru_find(IndexHandle *h, const char *text, FILE *out) {
    if (!h || !text || !out) return -1;
    TombSet dead;
    if (dead.load(h->path) != 0) return -1;
    std::string needle(text);
    for (char &ch : needle) ch = static_cast<char>(fold(static_cast<unsigned char>(ch)));
    FindCtx c{&dead, &needle, out, 0};
    if (store_each_record(h->path, find_line, &c) != 0) return -1;
    return c.written;
}
