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
#include <list>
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
#include "testhost/handles.h"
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

// One parameter of an effect instance, which is also its stream in the project: its definition,
// its static value, keyframes, expression and dynamic flags, with owned copies of the texts the
// definition points to. `value` is the static value; the definition's value fields mirror it and
// are rewritten by set() (the one writer), so checkouts, the AEGP stream calls and scripts agree.
struct ParamSlot : StreamState {
  PF_ParamDef def{};
  Value value;
  std::string names;  // popup items, button label or checkbox label
  // The definition exactly as the plug-in handed it to add_param (its text pointers are the
  // plug-in's), for tests that look at every byte of it.
  PF_ParamDef added{};
  // The disk ID the parameter was added with (the definition's own word holds the change flags
  // of a command once set-up is over), and the stream's match name: the effect's match name, a
  // hyphen and the disk ID in four digits ("VantorellNimbrelleH-0142"); empty for the input layer.
  A_long disk_id = 0;
  std::string match_name;
  // Optional: the value at a time (host units), applied to the copy a checkout hands out.
  std::function<void(PF_ParamDef& value, A_long time, A_long time_step, A_u_long time_scale)>
      at_time;

  // Sets the static value (quantised as the definition's type holds it) and mirrors it into def.
  void set(const Value& v);
  // Takes the value the definition holds (after the effect or the host wrote into it).
  void take_from_def() { set(param_value(def)); }
};

// An effect applied to a layer. Its parameters are what the effect added at parameter set-up
// (index 0, the input layer, is the host's).
struct EffectInstance {
  const EffectRegistration* effect = nullptr;
  int serial = 0;
  // The instance's own name in the effect panel, as scripts and expressions see it; empty means
  // the effect's registered name. (The host numbers a second instance of an effect on one layer;
  // a test that puts two on a layer names them.)
  std::string name;
  std::string display_name() const {
    return !name.empty() || effect == nullptr ? name : effect->name;
  }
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
  // The parameter whose stream has this match name, or -1.
  int param_index(const std::string& match_name) const;
};

// Parameter values as a project stores them: each parameter's definition by its disk ID.
using SavedParams = std::map<A_long, PF_ParamDef>;

// The stream match name of disk ID `disk_id` of an effect.
std::string stream_match_name(const std::string& effect_match_name, A_long disk_id);

struct CommandResult {
  PF_Err err = PF_Err_NONE;
  PF_OutData out{};
};

struct SmartFrame;  // smart_render.h
class DrawbotRecorder;  // drawbot.h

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
  // The custom-UI drawing: contexts, the DRAWBOT suites' objects and what they drew (drawbot.h).
  DrawbotRecorder& drawbot() { return *drawbot_; }
  // The handles the project API hands out (handles.h).
  HandleRegistry& handles() { return handles_; }

  // --- application ---
  void set_application(A_long appl_id) { appl_id_ = appl_id; }
  A_long application() const { return appl_id_; }

  // --- plug-ins and effects ---
  // Loads a plug-in (a fresh copy, see Plugin::load) and learns its effects. Throws when it cannot
  // be loaded or its registration fails.
  Plugin& load(const std::string& path);
  // Adopts a plug-in made elsewhere (e.g. Plugin::linked) and learns its effects.
  Plugin& adopt(std::unique_ptr<Plugin> plugin);
  // The plug-ins adopted so far, in that order (the host's installed effects are theirs).
  std::vector<const Plugin*> plugins() const;
  // A new instance of a registered effect; throws when the plug-in has no such effect.
  EffectInstance& apply(const Plugin& plugin, const std::string& match_name);

  // Sends one command to an instance's entry point, with in-data built for that instance. The
  // params array holds the instance's current values, and what the effect writes into it stays;
  // for user-changed-param, update-params-UI and events their change flags start cleared.
  // Parameter set-up starts from the input layer alone; global set-up records what was declared.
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

  // --- smart rendering (smart_render.cpp) ---
  // Smart pre-render of one frame; returns its result (also kept in the frame).
  CommandResult smart_pre_render(EffectInstance& instance, SmartFrame& frame);
  // Smart render of a frame whose pre-render succeeded: the host makes the output world and sends
  // the command; the pre-render data stays with the frame. Returns the render's result.
  CommandResult smart_render(EffectInstance& instance, SmartFrame& frame);
  // Hands a frame's pre-render data, when there is any, to its delete callback, as the host does
  // when it drops the frame (at most once per frame).
  void drop_pre_render_data(SmartFrame& frame);
  // The whole frame: pre-render, render when pre-render succeeded, then the pre-render data is
  // dropped. Returns the first failure, else the render's result.
  CommandResult render_frame(EffectInstance& instance, SmartFrame& frame);

  // --- instances in a project (params.cpp) ---
  // The effect newly applied to a layer: parameter set-up, then every parameter takes its default
  // (a point its default percent of the layer size).
  CommandResult create_instance(EffectInstance& instance);
  // The effect as a project saved earlier opens it: parameter set-up, then each parameter takes its
  // saved value when the project holds its disk ID (with the same type); a parameter the project
  // does not know (it came in a later version) takes the definition's value when it is flagged
  // PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS, else its default.
  CommandResult open_instance(EffectInstance& instance, const SavedParams& saved);
  // The instance's values as a project saves them.
  SavedParams save_instance(const EffectInstance& instance) const;

  // --- the user at the effect panel (ui.cpp) ---
  // The user sets parameter `index` to `v` (presses it, for a button): the host writes the value
  // into the parameter's stream (a key at the current time when the stream is keyed), sends
  // user-changed-param when the parameter is supervised (the values it marks changed are written
  // back, with no user-changed-param of their own), then update-params-UI. Each PF_OutFlag_REFRESH_UI
  // raised is counted in project().ui_refresh_requests. Returns the first failure, else success,
  // with user-changed-param's out-data when it was sent; `changed`, when given, receives the
  // indices user-changed-param marked changed. Throws std::out_of_range for an index the instance
  // does not have.
  CommandResult user_edit(EffectInstance& instance, int index, const Value& v,
                          std::vector<int>* changed = nullptr);

  // The answer of the abort callback during renders (0: carry on); may also throw.
  void set_abort(std::function<PF_Err()> check) { abort_check_ = std::move(check); }
  PF_Err abort_answer() const { return abort_check_ ? abort_check_() : PF_Err_NONE; }

  // --- idle loop ---
  // Calls every installed idle hook once, in the order installed; returns their results.
  std::vector<A_Err> idle(A_long max_sleep_ms = 50);

  // --- host memory ---
  // A memory handle holding `bytes` (what the host gives the plug-in, e.g. a script reply).
  AEGP_MemHandle new_mem_handle(const std::string& bytes);
  // A world of the host's; stays until the host goes or release_world() gives it back. `role`
  // names it in the nbth::OutOfMemory (host_errors.h) thrown when its pixels cannot be had
  // ("output": "the 1920 x 1080 32-bit output world").
  PF_EffectWorld* make_world(A_long width, A_long height, PF_PixelFormat format, const char* role = nullptr);
  // Gives a world of the host's back, pixels and record: a long run of frames holds only the
  // worlds in use. The world must not be used afterwards. False when it is not the host's.
  bool release_world(const PF_EffectWorld* world);
  // Whether a world is the host's, and its pixel format.
  bool world_format(const PF_EffectWorld* world, PF_PixelFormat* format) const;

  // --- used by the suites' and callbacks' implementations ---
  // The full-precision colour of a colour definition the host handed to a command that is still
  // running (the definitions only carry 8-bit channels); false for any other definition.
  bool command_color(const PF_ParamDef* def, Value* color) const;
  EffectInstance* instance_of(PF_ProgPtr effect_ref);
  // The host's lock over its state and the project. Recursive: a script or an expression run from
  // inside a suite call calls back into the suites on the same thread.
  std::recursive_mutex& mutex() { return mu_; }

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
  // After a UI command: the change flags the effect left go back to the slots, and each value it
  // flagged changed is written to its stream.
  void write_back_changes(EffectInstance& instance, const std::vector<PF_ParamDef>& defs,
                          double layer_seconds);
  static SPErr acquire_suite(const char* name, int32_t version, const void** suite);
  static SPErr release_suite(const char* name, int32_t version);

  mutable std::recursive_mutex mu_;
  SPBasicSuite basic_{};
  std::map<std::pair<std::string, int32_t>, const void*> suites_;
  std::map<std::pair<std::string, int32_t>, int> acquisitions_;
  FaultPlan faults_;
  Ledger ledger_;
  HandleRegistry handles_{ledger_};
  Project project_;
  std::unique_ptr<DrawbotRecorder> drawbot_;
  A_long appl_id_ = PF_ApplId_AFTER_EFFECTS;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::deque<EffectInstance> instances_;
  std::set<const EffectInstance*> live_instances_;
  std::set<Block*> blocks_;
  // A list: a world given back leaves it, and every other world stays where it is.
  std::list<HostWorld> worlds_;
  std::function<PF_Err()> abort_check_;
  // Colour definitions of the commands under way, by address, with their stream values.
  std::map<const PF_ParamDef*, Value> command_colors_;
};

// Writes a value into parameter `index` (1 and up) of an instance as the host writes one the user
// or the effect changed: through the project when the instance is on a layer, else into its slot;
// either way a keyed stream gets a key at the layer time. Call under the host's lock.
void write_param_value(Project& project, EffectInstance& instance, int index, double layer_seconds,
                       const Value& v, const std::string& source);

// Installs the suites every host serves (suite_catalog.cpp).
void install_default_suites(Host& host);
void install_pf_suites(Host& host);
void install_aegp_suites(Host& host);
void install_comp_suites(Host& host);     // suites_comp.cpp: PF Interface, Layer
void install_project_suites(Host& host);  // suites_project.cpp: Proj, Item, Comp, Collection, Effect
void install_stream_suites(Host& host);   // suites_streams.cpp: Stream, Dynamic Stream, Keyframe

// A handle's ledger name.
std::string handle_name(const void* handle);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_HOST_H
