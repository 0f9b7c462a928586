// Any bytes as the registry file: opening keys and querying values must stay
// inside the caller's buffer, and a query that failed for want of room must
// succeed with the size it asked for. Buffers are heap blocks of exactly the
// size passed, so that AddressSanitizer sees one byte too far. Each line also
// goes through the line parser on its own: a value it accepts decodes to
// the size it announced, into a buffer of that size or one byte less.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/posix/registry_lines.h"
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

void Decodes(const RegLine &line, uint32_t capacity) {
  auto out = std::make_unique<uint8_t[]>(capacity);
  uint32_t count = 0;
  const char *reason = nullptr;
  Check(RegDecodeData(line.data, out.get(), capacity, &count, &reason));
  Check(count == line.size);
}

// Every line of the input, trimmed as the file scan trims it, in a block of
// exactly its length and terminator.
void ParseLines(const uint8_t *data, size_t size, RegSearch *search) {
  for (size_t start = 0; start < size;) {
    size_t end = start;
    while (end < size && data[end] != '\n')
      ++end;
    std::string text(reinterpret_cast<const char *>(data) + start, end - start);
    start = end + 1;
    size_t first = text.find_first_not_of(" \t\r");
    text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    if (text.find('\0') != std::string::npos)
      continue; // the scan skips such a line unparsed
    auto line = std::make_unique<char[]>(text.size() + 1);
    memcpy(line.get(), text.c_str(), text.size() + 1);
    RegContinues(line.get());
    RegLine parsed;
    RegParseLine(line.get(), text.size(), &parsed);
    Check(parsed.kind != REG_LINE_BAD || parsed.reason != nullptr);
    if (parsed.kind == REG_LINE_VALUE) {
      Decodes(parsed, parsed.size);
      if (parsed.size > 0)
        Decodes(parsed, parsed.size - 1);
    }
    RegSearchLine(search, parsed, static_cast<long>(start));
  }
}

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
  RegSearch search = RegSearchStart("SOFTWARE", 8, "Dll");
  ParseLines(data, size, &search);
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
