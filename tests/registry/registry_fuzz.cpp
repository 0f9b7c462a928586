// Any bytes as the registry file: opening keys and querying values must stay
// inside the caller's buffer, and a query that failed for want of room must
// succeed with the size it asked for. Buffers are heap blocks of exactly the
// size passed, so that AddressSanitizer sees one byte too far.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/registry.h"

namespace {

std::string g_file;

void Check(bool condition) {
  if (!condition)
    __builtin_trap();
}

void Probe(RegistryKey key, const char *name) {
  uint32_t capacity = 16;
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  uint32_t size = capacity;
  if (RegistryQueryValue(key, name, buffer.get(), &size)) {
    Check(size <= capacity);
    return;
  }
  if (size == capacity)
    return; // the value is missing
  Check(size > capacity);
  capacity = size;
  buffer = std::make_unique<uint8_t[]>(capacity);
  Check(RegistryQueryValue(key, name, buffer.get(), &size));
  Check(size == capacity);
}

void RemoveFile() { unlink(g_file.c_str()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *dir = getenv("TMPDIR");
  g_file = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/zoruda2-registry-fuzz-" +
           std::to_string(getpid()) + ".reg";
  setenv("ZORUDA2_REGISTRY", g_file.c_str(), 1);
  atexit(RemoveFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(g_file.c_str(), "wb");
  Check(f != nullptr);
  fwrite(data, 1, size, f);
  fclose(f);
  const char *keys[] = {"SOFTWARE\\Orvento\\Quazel\\Interfaces\\qzsim", "SOFTWARE", ""};
  for (const char *path : keys) {
    RegistryKey key = RegistryOpenKey(path);
    Check(key != NO_REGISTRY_KEY || path[0] != '\0'); // the root always exists
    if (key == NO_REGISTRY_KEY)
      continue;
    Probe(key, "Dll");
    Probe(key, "ChannelsI9141Count");
    Probe(key, "");
    RegistryCloseKey(key);
  }
  return 0;
}
