// The record lines that the running exchange found already applied, so that the same line in a
// later bundle of the exchange (every device's bundle carries most of every index) is passed
// over without a batch, a lookup or a read of its lists.
//
// A line is remembered only after an import batch recognised it from the store line, the
// tombstones, the key tombstones and the posting lists, under the write lock. What that answer
// rests on is stamped: the store (one file, only grown by appends: new records do not change
// an older one's line), the tombstone and key tombstone files (their bytes). The lists only
// gain an id while its record lives and has the key (a delete or a key removal writes a
// tombstone). Before a remembered line answers, the stamps are taken again under the lock; any
// difference forgets every line. The memo lives in memory for one exchange: a power cut that
// lost a change leaves nothing remembered, and the next exchange looks again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

class ImportMemo {
 public:
  // What the remembered lines were found against.
  struct Stamp {
    unsigned long long store = 0;  // vidx_store_epoch; 0: nothing can be remembered
    long long tomb_size = -1, ktomb_size = -1;
    uint64_t tomb_hash = 0, ktomb_hash = 0;
    bool operator==(const Stamp &) const = default;
  };

  // The memo of the running exchange (one index at a time: another index forgets it).
  static ImportMemo &of(IndexHandle *h);
  // Forgets everything, wiping the lines (an exchange ended).
  static void end();

  bool empty() const { return count_ == 0; }
  // Takes the state an import batch found, with the write lock held: a different one forgets
  // what was remembered. false when nothing can be remembered now.
  bool stamp(IndexHandle *h, unsigned long long store_epoch);
  // Takes the lock and checks that the index is still as the remembered lines were found.
  // false (everything forgotten) otherwise.
  bool check(IndexHandle *h);
  bool holds(std::string_view line) const;
  // Remembers a line (attach time, time, keys, value joined by "|") found applied.
  void add(std::string_view line);

 private:
  void clear();
  static bool take_stamp(IndexHandle *h, unsigned long long store_epoch, Stamp *out);
  void grow();

  std::string dir_;
  Stamp stamp_;
  std::string arena_;                // the lines, one after another
  std::vector<uint64_t> hash_;       // open addressing: line hash | 0 empty
  std::vector<uint32_t> off_, len_;  // where the line of each slot lies in arena_
  size_t count_ = 0;
};
