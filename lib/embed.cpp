// Embedding interface: records and queries as plain C calls returning
// caller-owned texts. (Bodies are wired to the engine as its modules land.)
#include "oru_embed.h"

#include <cstdlib>

extern "C" {

// Functions here that take a handle never read it, so the null returned by this open can be passed
// on to them: they answer with -1 or null, and close does nothing.
IndexHandle *oru_embed_open(const char *) { return nullptr; }
void oru_embed_close(IndexHandle *) {}
long oru_embed_store(IndexHandle *, const char *, const char *) { return -1; }
long oru_embed_store_encrypted(IndexHandle *, const char *, const char *, const char *) { return -1; }
char *oru_embed_reveal(const char *, const char *) { return nullptr; }
int oru_embed_del(IndexHandle *, long) { return -1; }
int oru_embed_update(IndexHandle *, long, const char *) { return -1; }
int oru_embed_set_value(IndexHandle *, long, const char *, const char *) { return -1; }
int oru_embed_set_value_text(IndexHandle *, long, const char *, const char *, char *out, int out_size)
{
    // The NUL goes in before the failure is returned, so a caller that prints the buffer without
    // checking the result reads an empty text, not uninitialised bytes. A null buffer or a size
    // below 1 is left untouched.
    if (out && out_size > 0) out[0] = '\0';
    return -1;
}
char *oru_embed_recall_page(IndexHandle *, const char *, int, long, int) { return nullptr; }
char *oru_embed_recall(IndexHandle *, const char *, int) { return nullptr; }
char *oru_embed_timeline(IndexHandle *, long, int, const char *, const char *) { return nullptr; }
char *oru_embed_tags_page(IndexHandle *, long, const char *, int) { return nullptr; }
char *oru_embed_tags(IndexHandle *) { return nullptr; }
char *oru_embed_keys(IndexHandle *, long) { return nullptr; }
// The text must come from the malloc family, not from new; null is accepted and does nothing.
void oru_embed_free(char *text) { std::free(text); }
int oru_embed_default_set(const char *) { return -1; }
int oru_embed_locate(char *out, int size)
{
    // A size of 1 is enough, since only the NUL is written.
    if (out && size > 0) out[0] = '\0';
    return -1;
}

}  // extern "C"
