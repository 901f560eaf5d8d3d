// The simulated host application for tests, benchmarks and `nbhost`.
//
// One Host at a time per process (Host::current()): the suites' C functions find it there. It
//  - serves suites by name and version through its basic suite (serve(); see suite_catalog.cpp),
//  - loads plug-ins and applies their effects (load(), apply()), and drives them through the command
//    protocol with real in-data, out-data and callbacks (command() and the helpers below it),
//  - keeps the project model (project()) and runs the idle loop (idle(): the test calls it; the
//    host's clock is the plug-in's steady clock),
//  - injects faults (faults()) and accounts for everything it hands out (ledger()).
#ifndef NIMBRELLE_TESTHOST_HOST_H
#define NIMBRELLE_TESTHOST_HOST_H

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/aegp_suites.h"
#include "host/pf_effect.h"
#include "host/pf_suites.h"
#include "testhost/faults.h"
#include "testhost/ledger.h"
#include "testhost/plugin.h"
#include "testhost/project.h"

namespace nbth {

// Ledger kinds.
extern const char* const kLedgerSuite;         // an acquired suite ("name vN")
extern const char* const kLedgerPFHandle;      // a PF Handle Suite handle
extern const char* const kLedgerPFHandleLock;  // a lock on one
extern const char* const kLedgerMemHandle;     // an AEGP memory handle
extern const char* const kLedgerMemHandleLock;
extern const char* const kLedgerParamCheckout;  // a checked-out parameter value
extern const char* const kLedgerUndoGroup;

// One parameter of an effect instance: its definition and current value, with owned copies of the
// texts the definition points to.
struct ParamSlot {
  PF_ParamDef def{};
  std::string names;  // popup items, button label or checkbox label
  // Optional: the value at a time (host units), applied to the copy a checkout hands out.
  std::function<void(PF_ParamDef& value, A_long time, A_long time_step, A_u_long time_scale)>
      at_time;
};

// An effect applied to a layer. Its parameters are what the effect added at parameter set-up
// (index 0, the input layer, is the host's).
struct EffectInstance {
  const EffectRegistration* effect = nullptr;
  int serial = 0;
  std::deque<ParamSlot> params;
  bool custom_ui_registered = false;
  PF_CustomUIInfo custom_ui{};
  // What the last global set-up of this effect declared.
  PF_OutData declared{};
  // The layer and the frame the commands describe.
  A_long width = 1920, height = 1080;
  A_long current_time = 0, time_step = 1, total_time = 240;
  A_u_long time_scale = 24;
  PF_Quality quality = PF_Quality_HI;
  PF_RationalScale pixel_aspect_ratio{1, 1};
  // PF_UpdateParamUI calls: parameter index and the UI flags asked for.
  std::vector<std::pair<int, PF_ParamUIFlags>> ui_updates;

  PF_ProgPtr effect_ref() const { return reinterpret_cast<PF_ProgPtr>(const_cast<EffectInstance*>(this)); }
  const PF_ParamDef& param(int index) const { return params.at(static_cast<size_t>(index)).def; }
};

struct CommandResult {
  PF_Err err = PF_Err_NONE;
  PF_OutData out{};
};

// A pixel world the host owns.
struct HostWorld {
  PF_EffectWorld world{};
  PF_PixelFormat format = PF_PixelFormat_ARGB32;
  std::vector<unsigned char> storage;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host of this process; aborts when there is none.
  static Host& current();
  static Host* current_or_null();

  // --- suites ---
  template <typename Suite>
  void serve(const Suite* table) {
    serve(SuiteInfo<Suite>::name, SuiteInfo<Suite>::version, table);
  }
  void serve(const char* name, int32_t version, const void* table);
  bool serves(const std::string& name, int32_t version) const;
  SPBasicSuite* basic_suite() { return &basic_; }
  // How many times a suite was acquired so far.
  int acquisitions(const std::string& name, int32_t version) const;

  FaultPlan& faults() { return faults_; }
  Ledger& ledger() { return ledger_; }
  Project& project() { return project_; }

  // --- application ---
  void set_application(A_long appl_id) { appl_id_ = appl_id; }
  A_long application() const { return appl_id_; }

  // --- plug-ins and effects ---
  // Loads a plug-in (a fresh copy, see Plugin::load) and learns its effects. Throws when it cannot
  // be loaded or its registration fails.
  Plugin& load(const std::string& path);
  // Adopts a plug-in made elsewhere (e.g. Plugin::linked) and learns its effects.
  Plugin& adopt(std::unique_ptr<Plugin> plugin);
  // A new instance of a registered effect; throws when the plug-in has no such effect.
  EffectInstance& apply(const Plugin& plugin, const std::string& match_name);

  // Sends one command to an instance's entry point, with in-data built for that instance. The
  // params array holds the instance's current values. Parameter set-up starts from the input layer
  // alone; global set-up records what was declared.
  CommandResult command(EffectInstance& instance, PF_Cmd cmd, void* extra = nullptr,
                        PF_LayerDef* output = nullptr);
  CommandResult about(EffectInstance& instance) { return command(instance, PF_Cmd_ABOUT); }
  CommandResult global_setup(EffectInstance& instance) {
    return command(instance, PF_Cmd_GLOBAL_SETUP);
  }
  CommandResult params_setup(EffectInstance& instance) {
    return command(instance, PF_Cmd_PARAMS_SETUP);
  }
  // The in-data the host passes to a command of this instance.
  PF_InData make_in_data(EffectInstance& instance);

  // The answer of the abort callback during renders (0: carry on); may also throw.
  void set_abort(std::function<PF_Err()> check) { abort_check_ = std::move(check); }
  PF_Err abort_answer() const { return abort_check_ ? abort_check_() : PF_Err_NONE; }

  // --- idle loop ---
  // Calls every installed idle hook once, in the order installed; returns their results.
  std::vector<A_Err> idle(A_long max_sleep_ms = 50);

  // --- host memory ---
  // A memory handle holding `bytes` (what the host gives the plug-in, e.g. a script reply).
  AEGP_MemHandle new_mem_handle(const std::string& bytes);
  // A world of the host's; stays until the host goes.
  PF_EffectWorld* make_world(A_long width, A_long height, PF_PixelFormat format);
  // Whether a world is the host's, and its pixel format.
  bool world_format(const PF_EffectWorld* world, PF_PixelFormat* format) const;

  // --- used by the suites' and callbacks' implementations ---
  EffectInstance* instance_of(PF_ProgPtr effect_ref);
  std::mutex& mutex() { return mu_; }

  // A block of host memory behind a PF_Handle or an AEGP_MemHandle.
  struct Block {
    const char* kind;  // kLedgerPFHandle or kLedgerMemHandle
    size_t size = 0;
    std::vector<char> bytes;  // at least one byte, so a lock never gives null
    int locks = 0;
  };
  Block* new_block(const char* kind, size_t size);
  Block* find_block(const char* kind, const void* handle);
  void free_block(const char* kind, const void* handle);

 private:
  static SPErr acquire_suite(const char* name, int32_t version, const void** suite);
  static SPErr release_suite(const char* name, int32_t version);

  mutable std::mutex mu_;
  SPBasicSuite basic_{};
  std::map<std::pair<std::string, int32_t>, const void*> suites_;
  std::map<std::pair<std::string, int32_t>, int> acquisitions_;
  FaultPlan faults_;
  Ledger ledger_;
  Project project_;
  A_long appl_id_ = PF_ApplId_AFTER_EFFECTS;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::deque<EffectInstance> instances_;
  std::set<const EffectInstance*> live_instances_;
  std::set<Block*> blocks_;
  std::deque<HostWorld> worlds_;
  std::function<PF_Err()> abort_check_;
};

// Installs the suites every host serves (suite_catalog.cpp).
void install_default_suites(Host& host);
void install_pf_suites(Host& host);
void install_aegp_suites(Host& host);

// A handle's ledger name.
std::string handle_name(const void* handle);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_HOST_H
