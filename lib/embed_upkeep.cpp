// Embedding interface, second half: documents, sync, bundles, counting,
// search and compaction. Placeholders that report failure until the engine
// operations behind them are wired in.
#include "oru_embed.h"

extern "C" {

char *oru_embed_doc_read(IndexHandle *, const char *) {
    return nullptr;
}
char *oru_embed_display(IndexHandle *, const char *) {
    return nullptr;
}
int oru_embed_pull(IndexHandle *, const char *, const char *) {
    return -1;
}
int oru_embed_sync_pull(IndexHandle *, const char *, const char *) {
    return -1;
}
int oru_embed_serve(IndexHandle *, int, const char *) {
    return -1;
}
int oru_embed_sync_serve(IndexHandle *, int, const char *) {
    return -1;
}
int oru_embed_export_bundle(IndexHandle *, const char *) {
    return -1;
}
int oru_embed_import_bundle(IndexHandle *, const char *) {
    return -1;
}
int oru_embed_sync_folder(IndexHandle *, const char *) {
    return -1;
}
int oru_embed_sync_folder_force(IndexHandle *, const char *, int) {
    return -1;
}
long oru_embed_count(IndexHandle *) {
    return -1;
}
char *oru_embed_find(IndexHandle *, const char *) {
    return nullptr;
}
int oru_embed_compact(IndexHandle *, int) {
    return -1;
}

}  // extern "C"
