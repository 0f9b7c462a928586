#include "driver/binding.h"

#include <cstdio>
#include <cstring>

#include "platform/diagnostic.h"
#include "platform/library.h"
#include "platform/output.h"
#include "platform/registry.h"

namespace {

// Set by the main thread while no reader thread exists; read by both. The
// entry points are called through LibraryCall, which copes with the calling
// conventions a platform's drivers use.
struct DriverBinding {
  LibraryHandle library;
  void *setEvent;
  void *write;
  void *read;
};
DriverBinding g_driver;

constexpr const char *KEY_PREFIX = "SOFTWARE\\Orvento\\Quazel\\Interfaces\\";

void *Bind(const char *name, ErrorText text) {
  void *entry = LibrarySymbol(g_driver.library, name);
  if (entry == nullptr)
    FormatErrorText(text, "GetProcAddress %s %lu", name, LibraryLastError());
  return entry;
}

} // namespace

const char *StatusText(uint16_t status) {
  static const char *const names[] = {
      "",
      "QZERR_RD_NO_OBJ_AVAILABLE",
      "QZERR_WR_BUFFER_FULL",
      "QZERR_SET_EVENT",
      "QZERR_CHANNEL_OPEN",
      "QZERR_BOARDNUMBER",
      "QZERR_ILLEGALOBJECT",
  };
  return status < sizeof names / sizeof names[0] ? names[status] : "QZERR_UNKNOWN";
}

namespace {
void SetStatusText(ErrorText text, uint16_t status) {
  if (status <= QZERR_ILLEGALOBJECT)
    SetErrorText(text, StatusText(status));
  else
    FormatErrorText(text, "QZERR_UNKNOWN %u", status);
}
} // namespace

void ResolveInterface(const char *interfaceName, InterfaceLookup *lookup) {
  lookup->libraryPath[0] = '\0';
  strcpy(lookup->firmwareCode, "CL21");

  // A name longer than a key's is no key's: the default library name it
  // makes is too long for the system as well, which the load then says.
  char keyText[512];
  int n = strlen(interfaceName) <= REGISTRY_KEY_NAME_CHARS
              ? snprintf(keyText, sizeof keyText, "%s%s", KEY_PREFIX, interfaceName)
              : 0;
  RegistryKey key = n > 0 && static_cast<size_t>(n) < sizeof keyText ? RegistryOpenKey(keyText)
                                                                      : NO_REGISTRY_KEY;
  uint32_t type = REGISTRY_TEXT;
  if (key != NO_REGISTRY_KEY) {
    // The path buffer keeps one byte for a terminator of its own: a stored
    // value need not end with a zero byte.
    uint8_t path[LIBRARY_PATH_CHARS + 2];
    uint32_t size = LIBRARY_PATH_CHARS + 1;
    if (RegistryQueryValue(key, "Dll", path, &size, &type)) {
      path[size] = '\0';
      char *text = reinterpret_cast<char *>(path);
      if (type == REGISTRY_EXPANDABLE_TEXT) {
        if (!RegistryExpandText(text, lookup->libraryPath, sizeof lookup->libraryPath))
          lookup->libraryPath[0] = '\0';
      } else if (type == REGISTRY_TEXT || type == REGISTRY_BYTES) {
        size_t length = strnlen(text, LIBRARY_PATH_CHARS);
        memcpy(lookup->libraryPath, text, length);
        lookup->libraryPath[length] = '\0';
      }
    }
    uint8_t count[32];
    size = sizeof count;
    if (RegistryQueryValue(key, "ChannelsI9141Count", count, &size) && size > 0 && count[0] == '1')
      strcpy(lookup->firmwareCode, "C1K1");
    RegistryCloseKey(key);
  }
  if (lookup->libraryPath[0] == '\0')
    snprintf(lookup->libraryPath, sizeof lookup->libraryPath, "%s%s", interfaceName,
             LIBRARY_SUFFIX);
  // A number or a list is no path: its bytes would go into the banner as they
  // are.
  if (type != REGISTRY_TEXT && type != REGISTRY_EXPANDABLE_TEXT && type != REGISTRY_BYTES) {
    char typeText[32];
    if (const char *name = RegistryTypeName(type))
      snprintf(typeText, sizeof typeText, "a %s", name);
    else
      snprintf(typeText, sizeof typeText, "of type %u", static_cast<unsigned>(type));
    Diagnostic("the registry value \"Dll\" of interface %s is %s, not a path (REG_SZ or "
               "REG_EXPAND_SZ); %s is used instead",
               interfaceName, typeText, lookup->libraryPath);
  }
}

static_assert(REGISTERED_NAME_CHARS == REGISTRY_NAME_CHARS, "an interface name is a key's name");

unsigned RegisteredInterfaces(char (*names)[REGISTERED_NAME_CHARS + 1], unsigned most) {
  char path[64];
  snprintf(path, sizeof path, "%.*s", static_cast<int>(strlen(KEY_PREFIX) - 1), KEY_PREFIX);
  RegistryKey key = RegistryOpenKey(path);
  if (key == NO_REGISTRY_KEY)
    return 0;
  unsigned count = RegistrySubKeys(key, names, most);
  RegistryCloseKey(key);
  return count;
}

void LoadDriver(const char *libraryPath, ErrorText text) {
  ClearErrorText(text);
  g_driver = DriverBinding{};
  g_driver.library = LibraryLoad(libraryPath);
  if (g_driver.library == nullptr) {
    unsigned long code = LibraryLastError();
    FormatErrorText(text,
                    code == LIB_ERROR_NAME_TOO_LONG ? "LoadLibrary %lu: name too long"
                                                    : "LoadLibrary %lu",
                    code);
    return;
  }
  void *setEvent = Bind("QZSETEVENT", text);
  void *write = setEvent != nullptr ? Bind("QZWROBJECT", text) : nullptr;
  void *read = write != nullptr ? Bind("QZRDOBJECT", text) : nullptr;
  if (read == nullptr)
    return;
  g_driver.setEvent = setEvent;
  g_driver.write = write;
  g_driver.read = read;
}

void ReleaseDriver() {
  if (g_driver.library != nullptr)
    LibraryRelease(g_driver.library);
  g_driver = DriverBinding{};
}

bool DriverLoaded() { return g_driver.library != nullptr; }

uint16_t WriteDriverObjectStatus(const uint8_t *object, ErrorText text) {
  ClearErrorText(text);
  uint16_t status = static_cast<uint16_t>(LibraryCall(g_driver.write, reinterpret_cast<uintptr_t>(object)));
  if (status != QZ_OK)
    SetStatusText(text, status);
  return status;
}

bool WriteDriverObject(const uint8_t *object, ErrorText text) {
  return WriteDriverObjectStatus(object, text) == QZ_OK;
}

bool ReadDriverObject(ObjectBuffer buffer, ErrorText text) {
  ClearErrorText(text);
  // A short object leaves the rest of the buffer zero, never the bytes of an
  // earlier object or of the stack.
  memset(buffer, 0, OBJECT_BUFFER_SIZE);
  uint16_t status = static_cast<uint16_t>(LibraryCall(g_driver.read, reinterpret_cast<uintptr_t>(buffer)));
  if (status == QZ_OK)
    return true;
  if (status != QZERR_RD_NO_OBJ_AVAILABLE)
    SetStatusText(text, status);
  return false;
}

void RegisterReceiveEvent(intptr_t event) {
  LibraryCall(g_driver.setEvent, static_cast<uintptr_t>(event));
}
