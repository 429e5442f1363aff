// libFuzzer entry point of one target, chosen at build time (ORU_FUZZ_TARGET).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return oru_fuzz::ORU_FUZZ_TARGET(data, size);
}
