// Embedding interface, second half: the one internal entry its two pull functions share. The
// public surface is oru_embed.h.
#pragma once

#include "store/store.h"

// Pulls from the peer at url ("[http://|https://]HOST[:PORT][/...]", port 8766 when none) that
// shows the one-time token, within 10 seconds; send_back non-zero also sends this index's
// records back in the same exchange. 0 done, 1 (send back) the peer's records arrived and were
// imported but ours could not be sent, -1 a missing argument, an empty token, or a URL that
// does not parse or whose host part does not fit 127 bytes (nothing is sent), -2 any other
// failure, a bundle from a newer version included.
[[nodiscard]] int embed_pull(IndexHandle *h, const char *url, const char *token, int send_back);
