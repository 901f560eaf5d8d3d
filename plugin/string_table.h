// The main effect's UI texts: parameter names, popup items, button labels, group labels and the
// settings rows' hint line, looked up by numeric id.
#ifndef NIMBRELLE_PLUGIN_STRING_TABLE_H
#define NIMBRELLE_PLUGIN_STRING_TABLE_H

#include <cstdint>

struct StringTableEntry {
  int32_t id;
  char text[256];  // at most 255 characters and a terminator
};

constexpr int kStringTableRows = 109;
// Row n has id n. The parameters' texts are taken from the parameter table (param_table.h).
extern const StringTableEntry (&ui_strings)[kStringTableRows];

// The text of row `id`, or the empty string when there is no such row. Never null.
const char* ui_string(int32_t id);

// Ids the code names (the others are taken from the parameter table).
enum : int32_t {
  kStrProductName = 1,
  kStrAllSettings = 78,
  kStrCopy = 85,
  kStrPaste = 86,
  kStrLink = 87,
  kStrLinkHint = 88,
};

#endif  // NIMBRELLE_PLUGIN_STRING_TABLE_H
