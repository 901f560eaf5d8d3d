#include "plugin/string_table.h"

#include "effect/param_table.h"
#include "plugin/platform.h"

// The settings rows' hint names the modifier key of the platform.
#if defined(NB_PLATFORM_WIN)
#define NB_LINK_HINT "Alt-click Paste to link"
#else
#define NB_LINK_HINT "Option-click Paste to link"
#endif

namespace {

// The rows that name no parameter. Every other row (parameter names, popup items, button labels,
// the settings rows' names, which are also the group labels of undo names) is taken from the
// parameter table, so each text is written once.
struct OwnRow {
  int32_t id;
  const char* text;
};
constexpr OwnRow kOwnRows[] = {
    {0, ""},
    {1, "Nimbrelle"},
    {2,
     "Hero cloud generator: raymarched Perlin-Worley hero clouds and ground fog with a physical sky "
     "and light model, from photographic to anime."},
    {85, "Copy"},
    {86, "Paste"},
    {87, "Link"},
    {88, NB_LINK_HINT},
};

struct Table {
  StringTableEntry rows[kStringTableRows];
  bool filled[kStringTableRows];
  bool sound;  // no row given twice with different texts, no text too long, no id out of range
};

constexpr bool same_text(const char* a, const char* b) {
  int i = 0;
  for (; a[i] != '\0' && b[i] != '\0'; ++i) {
    if (a[i] != b[i]) return false;
  }
  return a[i] == b[i];
}

constexpr void put(Table& t, int32_t id, const char* text) {
  if (id < 0 || id >= kStringTableRows) {
    t.sound = false;
    return;
  }
  StringTableEntry& row = t.rows[id];
  if (t.filled[id]) {
    if (!same_text(row.text, text)) t.sound = false;
    return;
  }
  int n = 0;
  for (; text[n] != '\0'; ++n) {
    if (n + 1 >= static_cast<int>(sizeof row.text)) {
      t.sound = false;
      return;
    }
    row.text[n] = text[n];
  }
  row.text[n] = '\0';
  row.id = id;
  t.filled[id] = true;
}

constexpr Table build_table() {
  Table t{};
  t.sound = true;
  for (const OwnRow& own : kOwnRows) put(t, own.id, own.text);
  for (const ParamRow& p : main_param_table) {
    if (p.name_row != 0) put(t, p.name_row, p.name);
    if (p.items_row != 0) put(t, p.items_row, p.items);
  }
  for (bool f : t.filled) {
    if (!f) t.sound = false;
  }
  return t;
}

constexpr Table kTable = build_table();
static_assert(kTable.sound, "every string table row is given once, by the parameter table or here");

}  // namespace

const StringTableEntry (&ui_strings)[kStringTableRows] = kTable.rows;

const char* ui_string(int32_t id) {
  // Rows are stored in id order, so the id is normally its own index; the scan keeps the lookup
  // right should a row ever be out of place.
  const uint32_t index = static_cast<uint32_t>(id);
  if (index < static_cast<uint32_t>(kStringTableRows) && ui_strings[index].id == id) {
    return ui_strings[index].text;
  }
  for (const StringTableEntry& row : ui_strings) {
    if (row.id == id) return row.text;
  }
  return "";
}
