#include "console/options.h"

#include <cstdio>
#include <cstring>

#include "console/closest_name.h"
#include "console/feature.h"
#include "console/print.h"
#include "console/short_form.h"
#include "platform/output.h"

namespace {

// The positional argument counts of a valid command line, program name not
// counted: one channel parameter set or two; with the short form's option the
// interface name alone.
constexpr int POSITIONAL_ONE_SET = 8;
constexpr int POSITIONAL_TWO_SETS = 13;
constexpr int POSITIONAL_SHORT_FORM = 1;
// The most rows an option table has.
constexpr size_t MAX_OPTIONS = 64;

bool ValidPositionalCount(int count, bool shortForm) {
  if (shortForm)
    return count == POSITIONAL_SHORT_FORM;
  return count == POSITIONAL_ONE_SET || count == POSITIONAL_TWO_SETS;
}

// One line on standard error: the detail (a reason that may quote a value
// as given) with its control characters made visible.
void TellBad(const char *format, const char *name, const char *detail) {
  char shown[4 * OPTION_REASON_SIZE];
  char line[sizeof shown + 256];
  int n = snprintf(line, sizeof line, format, name, VisibleText(detail, shown, sizeof shown));
  if (n > 0)
    OutError(line);
}

// The option an argument names, with its value after "=" if any; null for a
// positional argument.
const OptionSpec *Find(const OptionSpec *table, size_t count, const char *arg,
                       const char **value) {
  if (arg[0] != '-' || arg[1] != '-' || arg[2] == '\0')
    return nullptr;
  const char *name = arg + 2;
  const char *equals = strchr(name, '=');
  size_t length = equals ? static_cast<size_t>(equals - name) : strlen(name);
  for (size_t i = 0; i < count && i < MAX_OPTIONS; ++i) {
    if (table[i].take != nullptr && strlen(table[i].name) == length &&
        strncmp(table[i].name, name, length) == 0) {
      *value = equals ? equals + 1 : nullptr;
      return &table[i];
    }
  }
  return nullptr;
}

// An argument that begins with "--" and names no option: one line with the
// option it most likely meant.
void TellUnknown(const OptionSpec *table, size_t count, const char *arg) {
  const char *name = arg + 2;
  size_t length = strcspn(name, "=");
  const char *standAlone[] = {"help", "version"};
  for (const char *alone : standAlone)
    if (strlen(alone) == length && strncmp(alone, name, length) == 0) {
      TellBad("zoruda2: option --%s stands alone on the command line%s\n", alone, "");
      return;
    }
  const char *names[MAX_OPTIONS + 2];
  size_t n = 0;
  for (size_t i = 0; i < count && i < MAX_OPTIONS; ++i)
    names[n++] = table[i].name;
  for (const char *alone : standAlone)
    names[n++] = alone;
  const char *closest = ClosestName(name, length, names, n);
  char hint[64] = "";
  if (closest != nullptr)
    snprintf(hint, sizeof hint, " (did you mean --%s?)", closest);
  char shown[100]; // the argument, cut to a line's worth
  TellBad("zoruda2: unknown option %s%s\n", VisibleText(arg, shown, sizeof shown), hint);
}

// The number of positional arguments when every optional value is left
// alone, and whether the short form's option is among the options; -1 after
// telling an option whose value is missing or not allowed, or an argument
// that begins with "--" and is no option.
int CountPositional(const OptionSpec *table, size_t count, int argc, const char *const *argv,
                    bool *shortForm) {
  int positional = 0;
  *shortForm = false;
  for (int i = 1; i < argc; ++i) {
    const char *value;
    const OptionSpec *spec = Find(table, count, argv[i], &value);
    if (spec == nullptr && strncmp(argv[i], "--", 2) == 0) {
      TellUnknown(table, count, argv[i]);
      return -1;
    }
    if (spec != nullptr && strcmp(spec->name, SHORT_FORM_OPTION) == 0)
      *shortForm = true;
    if (spec == nullptr) {
      ++positional;
    } else if (spec->kind == OPTION_FLAG && value != nullptr) {
      TellBad("zoruda2: option --%s takes no value%s\n", spec->name, "");
      return -1;
    } else if (spec->kind == OPTION_VALUE_REQUIRED && value == nullptr) {
      if (i + 1 >= argc) {
        TellBad("zoruda2: option --%s needs a value%s\n", spec->name, "");
        return -1;
      }
      ++i; // the value, whatever it looks like
    }
  }
  return positional;
}

} // namespace

bool ParseOptionsWith(const OptionSpec *table, size_t count, int argc, const char *const *argv,
                      PositionalArgs *positional) {
  positional->count = 1;
  positional->args[0] = argc > 0 ? argv[0] : "zoruda2";
  bool shortForm;
  int left = CountPositional(table, count, argc, argv, &shortForm);
  if (left < 0)
    return false;

  bool used[MAX_OPTIONS] = {};
  for (int i = 1; i < argc; ++i) {
    const char *value;
    const OptionSpec *spec = Find(table, count, argv[i], &value);
    if (spec == nullptr) {
      if (positional->count < POSITIONAL_KEPT)
        positional->args[positional->count] = argv[i];
      ++positional->count;
      continue;
    }
    size_t row = static_cast<size_t>(spec - table);
    if (used[row] && !spec->repeatable) {
      TellBad("zoruda2: option --%s may be given once%s\n", spec->name, "");
      return false;
    }
    used[row] = true;
    if (value == nullptr && spec->kind == OPTION_VALUE_REQUIRED) {
      value = argv[++i];
    } else if (value == nullptr && spec->kind == OPTION_VALUE_OPTIONAL && i + 1 < argc &&
               argv[i + 1][0] != '-' && !ValidPositionalCount(left, shortForm) &&
               ValidPositionalCount(left - 1, shortForm)) {
      value = argv[++i];
      --left;
    }
    char reason[OPTION_REASON_SIZE] = "";
    if (!spec->take(value, reason)) {
      reason[OPTION_REASON_SIZE - 1] = '\0';
      TellBad("zoruda2: option --%s: %s\n", spec->name, reason[0] ? reason : "bad value");
      return false;
    }
  }
  return true;
}

namespace {

// The program's options: every row's of the feature table, in the order
// --help lists them (of two names as close to a mistyped one, the one
// listed first is suggested).
size_t ProgramOptions(OptionSpec *options) {
  size_t n = 0;
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i)
    for (size_t k = 0; k < row->optionCount && n < MAX_OPTIONS; ++k) {
      OptionSpec spec = row->options[k];
      size_t at = n++;
      for (; at > 0 && HelpListsOptionAt(options[at - 1].name) > HelpListsOptionAt(spec.name); --at)
        options[at] = options[at - 1];
      options[at] = spec;
    }
  return n;
}

} // namespace

bool ParseOptions(int argc, const char *const *argv, PositionalArgs *positional) {
  OptionSpec options[MAX_OPTIONS];
  if (!ParseOptionsWith(options, ProgramOptions(options), argc, argv, positional))
    return false;
  // What the options say together, once every option has been taken (a file
  // an option names is read here); a refusal is told as the row's.
  for (size_t i = 0; const Feature *row = FeatureRow(i); ++i) {
    if (row->check == nullptr)
      continue;
    char reason[OPTION_REASON_SIZE] = "";
    if (!row->check(reason)) {
      reason[OPTION_REASON_SIZE - 1] = '\0';
      TellBad("zoruda2: option --%s: %s\n", row->name, reason[0] ? reason : "bad value");
      return false;
    }
  }
  return true;
}
