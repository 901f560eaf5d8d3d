// The AEGP suites the simulated host serves over its project model.
#include <cstring>

#include "testhost/host.h"
#include "testhost/project_scripts.h"

namespace nbth {

namespace {

// Plug-ins must go through register_with_aegp first: the script, report and idle hook calls refuse
// an id not found here. Takes the host's lock itself; the mutex is recursive, so a caller may
// already hold it.
bool registered(Host& host, AEGP_PluginID id) {
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  for (const Project::Registration& r : host.project().registrations) {
    if (r.id == id) return true;
  }
  return false;
}

// Converts zero-terminated UTF-16 to UTF-8; a null pointer gives an empty string.
std::string utf8_of(const A_UTF16Char* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) {
    uint32_t c = *s;
    // Reading s[1] stays in bounds because *s is not zero: at worst s[1] is the terminator, which
    // fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      // Each half of a pair carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
      // written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      // Moves onto the low half; the loop's own step then passes it.
      ++s;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte takes the top bits and each following byte six more: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// --- AEGP Utility Suite 13 ---

A_Err register_with_aegp(AEGP_GlobalRefcon refcon, const A_char* name, AEGP_PluginID* id) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_RegisterWithAEGP")) return err;
  if (name == nullptr || id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Held from reading the list's size to adding the entry, so two threads registering at once
  // cannot get the same id.
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Project& p = host.project();
  // IDs start well away from 0 and 1, so a confused ID shows.
  const AEGP_PluginID next = 0x4E42 + static_cast<AEGP_PluginID>(p.registrations.size());
  // The first plug-in gets 0x4E42 and the second 0x4E43. A name registered twice gets two entries
  // with different ids.
  p.registrations.push_back({name, next, refcon});
  *id = next;
  return PF_Err_NONE;
}

A_Err start_undo_group(const A_char* name) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_StartUndoGroup")) return err;
  if (name == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    host.project().begin_undo(name);
  }
  // The group is kept in two places, the project's undo state and the ledger, and end_undo_group
  // has to close both.
  host.ledger().open(kLedgerUndoGroup, "undo group");
  return PF_Err_NONE;
}

A_Err end_undo_group() {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_EndUndoGroup")) return err;
  bool was_open = false;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    // An end with none open is logged and kept in the project's undo errors.
    was_open = host.project().end_undo();
  }
  // Closed in a statement of its own, not inside the && below, so the ledger is asked even when
  // the project had no group open.
  const bool closed = host.ledger().close(kLedgerUndoGroup, "undo group");
  return was_open && closed ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

A_Err execute_script(AEGP_PluginID id, const A_char* script, A_Boolean platform_encoding,
                     AEGP_MemHandle* result, AEGP_MemHandle* error) {
  Host& host = Host::current();
  // Cleared before anything can fail, so a caller that looks at its handles after an error finds
  // null and not an old value.
  if (result != nullptr) *result = nullptr;
  if (error != nullptr) *error = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_ExecuteScript")) return err;
  if (script == nullptr || !registered(host, id)) return PF_Err_BAD_CALLBACK_PARAM;
  std::function<ScriptReply(const std::string&)> engine;
  size_t run = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    // Recorded with an empty reply before it runs, so the entry is there even if the run throws.
    host.project().scripts.push_back({id, script, platform_encoding != 0, ScriptReply{}});
    // An index rather than a reference, since scripts recorded while this one runs unlocked may
    // make the list move its elements.
    run = host.project().scripts.size() - 1;
    // Copied under the lock so that it can be called after the lock is released.
    engine = host.project().script_engine;
  }
  // The program runs without the host's lock: its bindings take it for each access to the project.
  // A test's canned replies stand in for the script engine when set.
  const ScriptReply reply = engine ? engine(script) : run_project_script(host, script);
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    host.project().scripts.at(run).reply = reply;
  }
  // result_handle decides, not the text, so an empty result can still get a handle. An error
  // handle is made only for a non-empty error text.
  if (result != nullptr && reply.result_handle) *result = host.new_mem_handle(reply.result);
  if (error != nullptr && !reply.error.empty()) *error = host.new_mem_handle(reply.error);
  // Returned whether or not handles were made, so a failing code can come together with an error
  // text.
  return reply.err;
}

A_Err report_info(AEGP_PluginID id, const A_char* text) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_ReportInfo")) return err;
  if (text == nullptr || !registered(host, id)) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  host.project().info_reports.push_back(text);
  return PF_Err_NONE;
}

A_Err report_info_unicode(AEGP_PluginID id, const A_UTF16Char* text) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_ReportInfoUnicode")) return err;
  if (text == nullptr || !registered(host, id)) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // Both report calls add to the same list, so this text is stored as UTF-8.
  host.project().info_reports.push_back(utf8_of(text));
  return PF_Err_NONE;
}

// Entries fill the table by position, so their order must follow the suite's declaration.
const AEGP_UtilitySuite13 kUtilitySuite = {register_with_aegp, start_undo_group, end_undo_group,
                                           execute_script,     report_info,      report_info_unicode};

// --- AEGP Register Suite 6 ---

A_Err register_idle_hook(AEGP_PluginID id, AEGP_IdleHook hook, AEGP_IdleRefcon refcon) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_RegisterIdleHook")) return err;
  if (hook == nullptr || !registered(host, id)) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // Only stored here, not called. Registering the same hook again adds a second entry.
  host.project().idle_hooks.push_back({id, hook, refcon});
  return PF_Err_NONE;
}

const AEGP_RegisterSuite6 kRegisterSuite = {register_idle_hook};

// --- AEGP Memory Suite 1 ---

A_Err mem_size(AEGP_MemHandle h, AEGP_MemSize* size) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetMemHandleSize")) return err;
  Host::Block* b = host.find_block(kLedgerMemHandle, h);
  if (b == nullptr || size == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *size = b->size;
  return PF_Err_NONE;
}

A_Err mem_lock(AEGP_MemHandle h, void** ptr) {
  Host& host = Host::current();
  if (ptr != nullptr) *ptr = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_LockMemHandle")) return err;
  Host::Block* b = host.find_block(kLedgerMemHandle, h);
  if (b == nullptr || ptr == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    // A lock is counted on the block and also opened in the ledger, so each mem_lock needs its own
    // mem_unlock. The pointer handed out is to the block's own bytes, shared by everyone who locks
    // it.
    ++b->locks;
  }
  host.ledger().open(kLedgerMemHandleLock, handle_name(h));
  *ptr = b->bytes.data();
  return PF_Err_NONE;
}

A_Err mem_unlock(AEGP_MemHandle h) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_UnlockMemHandle")) return err;
  Host::Block* b = host.find_block(kLedgerMemHandle, h);
  if (b == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    // Stops at zero, so an extra unlock cannot make the count negative; the ledger's close below
    // decides what the caller is told.
    if (b->locks > 0) --b->locks;
  }
  return host.ledger().close(kLedgerMemHandleLock, handle_name(h)) ? PF_Err_NONE
                                                                   : PF_Err_BAD_CALLBACK_PARAM;
}

A_Err mem_free(AEGP_MemHandle h) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_FreeMemHandle")) return err;
  if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Asked before freeing, since the answer is needed for the return value once the block is gone.
  const bool known = host.find_block(kLedgerMemHandle, h) != nullptr;
  host.free_block(kLedgerMemHandle, h);
  return known ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

const AEGP_MemorySuite1 kMemorySuite = {mem_size, mem_lock, mem_unlock, mem_free};

}  // namespace

// Passes the tables by address; they are namespace-scope constants and so outlive a host made
// while the program runs.
void install_aegp_suites(Host& host) {
  host.serve(&kUtilitySuite);
  host.serve(&kRegisterSuite);
  host.serve(&kMemorySuite);
}

}  // namespace nbth
