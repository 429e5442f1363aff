// What happened to one record, from its store line and the history files: when it was
// stored, each value change, each key filed or taken off, its delete and its return. The
// command line's --history and the embedding interface both read it here.
#pragma once

#include <string>
#include <vector>

#include "engine/oru.h"

struct RecordEvent {
  std::string ts;      // "YYYY-MM-DDTHH:MM:SSZ"
  std::string what;    // "stored", "value", "+key", "-key", "deleted", "back"
  std::string detail;  // the value (stored, value) or the key; else empty
};

// The events of record id, oldest first. false when no record has that id.
[[nodiscard]] bool record_history(IndexHandle *h, long id, std::vector<RecordEvent> *out);
