// The simulated host: its ledger, fault injection, handles, parameter capture and checkout, and
// the loading of plug-ins. A small effect written here drives the in-data callbacks.
#include "testhost/host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/suite_handler.h"
#include "testhost/host_errors.h"

namespace {

// Items are counted per kind and name, so "a" opened twice can be returned twice: 3 handles out,
// less two good returns, leaves the 1 still out of "b".
TEST(Ledger, CountsOpenAndCloseAndRecordsBadReturns) {
  nbth::Ledger l;
  l.open("handle", "a");
  l.open("handle", "a");
  l.open("handle", "b");
  l.open("suite", "x v1");
  EXPECT_EQ(l.outstanding("handle"), 3);
  EXPECT_EQ(l.opened("handle"), 3);
  EXPECT_TRUE(l.close("handle", "a"));
  EXPECT_TRUE(l.close("handle", "a"));
  EXPECT_FALSE(l.close("handle", "a"));  // a third return of a twice-opened item
  EXPECT_FALSE(l.close("suite", "y v1"));
  EXPECT_EQ(l.outstanding("handle"), 1);
  // One error for the third return of "a", one for suite "y v1", which was not out. A refused
  // return is recorded but does not lower the count of what is still out, hence the 1 above.
  EXPECT_EQ(l.errors().size(), 2u);
  EXPECT_FALSE(l.balanced());
  const std::string report = l.report();
  EXPECT_NE(report.find("still out: handle b x1"), std::string::npos) << report;
  EXPECT_NE(report.find("returned but not out: a"), std::string::npos) << report;
  EXPECT_TRUE(l.close("handle", "b"));
  EXPECT_TRUE(l.close("suite", "x v1"));
  EXPECT_FALSE(l.balanced());  // the errors stay
  l.clear();
  EXPECT_TRUE(l.balanced());
}

// Each `enter` stands for one use of the named call and gives back the code that use is to fail
// with, 0 meaning it succeeds.
TEST(FaultPlan, FailsOnTheNthUseOnceOrFromThenOn) {
  nbth::FaultPlan f;
  EXPECT_EQ(f.enter("call"), 0);
  // The count starts at the planning, not at the first use: "call" was already entered once, so
  // "the 2nd" means its third entry overall. The fault fires once and is then spent.
  f.fail_call("call", 2, nbth::Fault::error(13));
  EXPECT_EQ(f.enter("call"), 0);
  EXPECT_EQ(f.enter("call"), 13);
  EXPECT_EQ(f.enter("call"), 0);
  // With the last argument true the fault stays from the given use on, so both entries below fail
  // with 4. It needs `clear_call` to end it.
  f.fail_call("call", 1, nbth::Fault::error(4), true);
  EXPECT_EQ(f.enter("call"), 4);
  EXPECT_EQ(f.enter("call"), 4);
  EXPECT_EQ(f.enter("other"), 0);
  // Uses are counted whether they fail or not: 1 before any plan, 3 around the first and 2 under
  // the second. Entering "other" adds nothing here.
  EXPECT_EQ(f.calls("call"), 6);
  f.clear_call("call");
  EXPECT_EQ(f.enter("call"), 0);

  // These faults leave `enter` as an exception instead of a return value, one for each type a
  // caller may have to catch: a bare int32_t, a std::bad_alloc and some other standard exception.
  f.fail_call("t", 1, nbth::Fault::throw_int(517));
  EXPECT_THROW(f.enter("t"), int32_t);
  f.fail_call("t", 1, nbth::Fault::throw_bad_alloc());
  EXPECT_THROW(f.enter("t"), std::bad_alloc);
  f.fail_call("t", 1, nbth::Fault::throw_other());
  EXPECT_THROW(f.enter("t"), std::runtime_error);

  // A call that hands out an object learns whether to hand it out: always when it succeeds, and
  // on an error only when the fault says so. A call that hands out nothing just fails.
  bool hand_out = false;
  // The flag starts false, so finding it true shows that `enter` wrote it. The later checks
  // alternate its value for the same reason: a stale answer from the entry before would be
  // noticed.
  EXPECT_EQ(f.enter("h", &hand_out), 0);
  EXPECT_TRUE(hand_out);
  f.fail_call("h", 1, nbth::Fault::error_handing_out(516));
  EXPECT_EQ(f.enter("h", &hand_out), 516);
  EXPECT_TRUE(hand_out);
  f.fail_call("h", 1, nbth::Fault::error(516));
  EXPECT_EQ(f.enter("h", &hand_out), 516);
  EXPECT_FALSE(hand_out);
  EXPECT_EQ(f.enter("h", &hand_out), 0);
  EXPECT_TRUE(hand_out);
  f.fail_call("h", 1, nbth::Fault::error_handing_out(13));
  EXPECT_EQ(f.enter("h"), 13);

  // A suite is withdrawn by name and version together; version 1 of the same suite is unaffected.
  f.withdraw_suite("S", 2);
  EXPECT_TRUE(f.withdrawn("S", 2));
  EXPECT_FALSE(f.withdrawn("S", 1));
  f.restore_suite("S", 2);
  EXPECT_FALSE(f.withdrawn("S", 2));
}

TEST(HostSuites, ServesEverySuiteNamedSoFar) {
  nbth::Host host;
  // Name and version form one key, so a suite served in two versions, such as the Layer Suite in
  // 15 and 11, needs a row for each.
  const std::pair<const char*, int32_t> served[] = {
      {"PF Handle Suite", 2},        {"PF World Suite", 2},     {"PF Param Utils Suite", 3},
      {"PF ColorParamSuite", 1},     {"PF AE App Suite", 1},    {"PF AE Adv App Suite", 2},
      {"PF Cache On Load Suite", 1}, {"AEGP Utility Suite", 13}, {"AEGP Register Suite", 6},
      {"AEGP Memory Suite", 1},     {"AEGP PF Interface Suite", 1}, {"AEGP Layer Suite", 15},
      {"AEGP Layer Suite", 11},
  };
  SuiteHandler suites(host.basic_suite());
  for (const auto& s : served) {
    EXPECT_TRUE(host.serves(s.first, s.second)) << s.first;
    // Asking `serves` alone would not show that a function table stands behind the entry, so each
    // suite is also acquired.
    EXPECT_NE(suites.try_acquire(s.first, s.second), nullptr) << s.first;
  }
  // Another version of a served suite is not served.
  EXPECT_EQ(suites.try_acquire("AEGP Utility Suite", 12), nullptr);
}

TEST(HostSuites, ReleasingWhatWasNotAcquiredIsAnError) {
  nbth::Host host;
  EXPECT_NE(host.basic_suite()->ReleaseSuite("PF Handle Suite", 2), kSPNoError);
  EXPECT_FALSE(host.ledger().balanced());
}

TEST(HostHandles, PFHandlesAreCountedLockedAndFreed) {
  nbth::Host host;
  SuiteHandler suites(host.basic_suite());
  const PF_HandleSuite2* h = suites.get<PF_HandleSuite2>();
  PF_Handle a = h->host_new_handle(100);
  // A size of 0 must still give a real handle that locks to a non-null pointer, since a caller
  // takes null for a failed allocation.
  PF_Handle empty = h->host_new_handle(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(h->host_get_handle_size(a), 100u);
  EXPECT_NE(h->host_lock_handle(empty), nullptr);
  h->host_unlock_handle(empty);
  auto* bytes = static_cast<unsigned char*>(h->host_lock_handle(a));
  ASSERT_NE(bytes, nullptr);
  // Fills the whole block, so that a block shorter than the 100 bytes reported would be overrun
  // here, where a memory checker can see it.
  std::memset(bytes, 0x5A, 100);
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerPFHandleLock), 1);
  h->host_unlock_handle(a);
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerPFHandle), 2);
  h->host_dispose_handle(a);
  h->host_dispose_handle(empty);
  h->host_dispose_handle(nullptr);
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerPFHandle), 0);
  // The suite itself is a ledger item, held by `suites` until the end of the test. It is the
  // single open item expected below, once both handles are gone.
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerSuite), 1);
  EXPECT_EQ(host.ledger().open_items().size(), 1u) << host.ledger().report();
  // A handle disposed twice, or never made, is caught.
  h->host_dispose_handle(a);
  EXPECT_EQ(h->host_lock_handle(a), nullptr);
  EXPECT_FALSE(host.ledger().balanced());
}

TEST(HostHandles, AllocationFailures) {
  nbth::Host host;
  SuiteHandler suites(host.basic_suite());
  const PF_HandleSuite2* h = suites.get<PF_HandleSuite2>();
  // 1 TiB, to be answered with null and not with an exception. The cast comes before the shift
  // because shifting a plain int by 40 is undefined.
  EXPECT_EQ(h->host_new_handle(A_HandleSize(1) << 40), nullptr);
  // The call returns a pointer, so the planned code 4 cannot reach the caller; the fault shows
  // only as null. It is spent after one use, and the next allocation succeeds.
  host.faults().fail_call("host_new_handle", 1, nbth::Fault::error(4));
  EXPECT_EQ(h->host_new_handle(8), nullptr);
  PF_Handle ok = h->host_new_handle(8);
  host.faults().fail_call("host_lock_handle", 1, nbth::Fault::error(4));
  EXPECT_EQ(h->host_lock_handle(ok), nullptr);
  h->host_dispose_handle(ok);
  // An acquired suite counts as out, so it has to go back before the ledger can balance.
  suites.release_all();
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

TEST(HostHandles, MemoryHandlesHoldTheTextAndItsTerminator) {
  nbth::Host host;
  SuiteHandler suites(host.basic_suite());
  const AEGP_MemorySuite1* mem = suites.get<AEGP_MemorySuite1>();
  AEGP_MemHandle m = host.new_mem_handle("ok 12");
  AEGP_MemSize size = 0;
  // Five characters and the terminating NUL make 6.
  EXPECT_EQ(mem->AEGP_GetMemHandleSize(m, &size), 0);
  EXPECT_EQ(size, 6u);
  void* p = nullptr;
  EXPECT_EQ(mem->AEGP_LockMemHandle(m, &p), 0);
  EXPECT_STREQ(static_cast<const char*>(p), "ok 12");
  EXPECT_EQ(mem->AEGP_UnlockMemHandle(m), 0);
  EXPECT_NE(mem->AEGP_UnlockMemHandle(m), 0);  // not locked any more
  EXPECT_EQ(mem->AEGP_FreeMemHandle(m), 0);
  EXPECT_NE(mem->AEGP_FreeMemHandle(m), 0);
  EXPECT_NE(mem->AEGP_GetMemHandleSize(m, &size), 0);
  // A PF handle is not a memory handle.
  const PF_HandleSuite2* h = suites.get<PF_HandleSuite2>();
  PF_Handle pf = h->host_new_handle(4);
  EXPECT_NE(mem->AEGP_GetMemHandleSize(reinterpret_cast<AEGP_MemHandle>(pf), &size), 0);
  h->host_dispose_handle(pf);
  // Four calls are refused above but two errors are expected: the ledger records bad returns, here
  // the surplus unlock and the second free, while asking for a size returns nothing.
  EXPECT_EQ(host.ledger().errors().size(), 2u) << host.ledger().report();
}

TEST(HostProject, UtilityAndRegisterSuitesRecordWhatThePluginDoes) {
  nbth::Host host;
  {
    // The inner scope ends the SuiteHandler, and with it the suites it holds, before the open
    // items are counted at the end.
    SuiteHandler suites(host.basic_suite());
    const AEGP_UtilitySuite13* u = suites.get<AEGP_UtilitySuite13>();
    const AEGP_RegisterSuite6* r = suites.get<AEGP_RegisterSuite6>();
    AEGP_PluginID id = 0;
    // Nothing is accepted from a plug-in that has not registered.
    EXPECT_EQ(u->AEGP_ReportInfo(1, "x"), PF_Err_BAD_CALLBACK_PARAM);
    // Starts null and must stay null: a refused call hands out no reply that somebody would have
    // to free.
    AEGP_MemHandle reply = nullptr;
    EXPECT_EQ(u->AEGP_ExecuteScript(1, "1", false, &reply, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(r->AEGP_RegisterIdleHook(1, [](AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long*) -> A_Err {
      return 0;
    }, nullptr), PF_Err_BAD_CALLBACK_PARAM);

    ASSERT_EQ(u->AEGP_RegisterWithAEGP(nullptr, "Probe", &id), 0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(host.project().registrations.at(0).name, "Probe");

    EXPECT_EQ(u->AEGP_StartUndoGroup("Paste Sky Settings"), 0);
    EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerUndoGroup), 1);
    EXPECT_EQ(u->AEGP_EndUndoGroup(), 0);
    // The surplus end is refused and becomes a ledger error, yet it is still logged, which is why
    // "end" stands twice in the log below.
    EXPECT_NE(u->AEGP_EndUndoGroup(), 0);  // one too many
    EXPECT_EQ(host.project().undo_log,
              (std::vector<std::string>{"begin Paste Sky Settings", "end", "end"}));

    EXPECT_EQ(u->AEGP_ReportInfo(id, "plain"), 0);
    // The text must arrive as UTF-8. The last two units are a surrogate pair for one character:
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8, where é takes two and €
    // three.
    const A_UTF16Char text[] = {'S', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};  // é, €, an emoji
    EXPECT_EQ(u->AEGP_ReportInfoUnicode(id, text), 0);
    EXPECT_EQ(host.project().info_reports,
              (std::vector<std::string>{"plain", "S\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}));

    // Answers in place of a script interpreter: nothing is evaluated, so "1+1" comes back as "ran
    // 1+1" and not as 2.
    host.project().script_engine = [](const std::string& t) {
      nbth::ScriptReply reply;
      reply.result = "ran " + t;
      return reply;
    };
    AEGP_MemHandle error = nullptr;
    EXPECT_EQ(u->AEGP_ExecuteScript(id, "1+1", false, &reply, &error), 0);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(error, nullptr);  // no error text, no handle
    const AEGP_MemorySuite1* mem = suites.get<AEGP_MemorySuite1>();
    void* p = nullptr;
    // The reply belongs to the caller, who locks it to read it, then unlocks and frees it. Leaving
    // out either step would leave an item open at the final count.
    mem->AEGP_LockMemHandle(reply, &p);
    EXPECT_STREQ(static_cast<const char*>(p), "ran 1+1");
    mem->AEGP_UnlockMemHandle(reply);
    mem->AEGP_FreeMemHandle(reply);
    // Only the accepted script is recorded; the one sent before registration left no trace.
    ASSERT_EQ(host.project().scripts.size(), 1u);
    EXPECT_EQ(host.project().scripts[0].text, "1+1");
  }
  // Everything but the surplus EndUndoGroup balanced out.
  EXPECT_EQ(host.ledger().open_items().size(), 0u) << host.ledger().report();
  EXPECT_EQ(host.ledger().errors().size(), 1u);
}

// --- a small effect that exercises the in-data callbacks ---

PF_Err g_last_checkout_err = 0;
PF_ParamDef g_checked_out{};

// The effect's single entry point, reached through `host_.command` and `params_setup`. A command
// it does not handle succeeds and does nothing.
PF_Err probe_entry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                   PF_LayerDef*, void* extra) {
  if (cmd == PF_Cmd_PARAMS_SETUP) {
    std::string items = "One|Two|Three";  // goes away before the host reads the parameter again
    PF_ParamDef def{};
    def.param_type = PF_Param_POPUP;
    std::strcpy(def.name, "Choice");
    def.u.pd.value = 2;
    def.u.pd.dephault = 2;
    def.u.pd.num_choices = 3;
    def.u.pd.namesptr = items.c_str();
    if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &def)) return err;
    // Overwrites the characters in place, so a host that kept only the pointer would read x's. The
    // set-up test expects the original "One|Two|Three", which takes a copy made during
    // `add_param`.
    items.assign(items.size(), 'x');
    PF_ParamDef slider{};
    slider.param_type = PF_Param_FLOAT_SLIDER;
    std::memset(slider.name, 'N', sizeof slider.name);  // not terminated
    slider.u.fs_d.value = 1.5;
    // An index of -1 appends. 5 lies beyond the layer and the popup present so far, and its
    // refusal ends the set-up here, which the tests below rely on.
    if (PF_Err err = in->inter.add_param(in->effect_ref, 5, &slider)) return err;  // bad index
    if (PF_Err err = in->inter.add_param(in->effect_ref, -1, &slider)) return err;
    PF_CustomUIInfo ui{};
    ui.events = PF_CustomEFlag_EFFECT;
    if (PF_Err err = in->inter.register_ui(in->effect_ref, &ui)) return err;
    out->num_params = 3;
    return 0;
  }
  if (cmd == PF_Cmd_USER_CHANGED_PARAM) {
    // What `extra` points to depends on the command; this cast holds only for USER_CHANGED_PARAM.
    const PF_ParamIndex index = static_cast<PF_UserChangedParamExtra*>(extra)->param_index;
    PF_ParamDef def{};
    g_last_checkout_err =
        in->inter.checkout_param(in->effect_ref, index, in->current_time, in->time_step,
                                 in->time_scale, &def);
    // A failed checkout owes no check-in, so it returns before one is made.
    if (g_last_checkout_err != 0) return g_last_checkout_err;
    g_checked_out = def;
    // The check-in arrives with another address than the checkout had, so the host cannot pair the
    // two by pointer.
    PF_ParamDef copy = def;  // the copy goes back
    return in->inter.checkin_param(in->effect_ref, &copy);
  }
  if (cmd == PF_Cmd_RENDER) return in->inter.abort(in->effect_ref);
  (void)params;
  return 0;
}

// Announces the effect through the host's callback. "TestProbe" is the match name that `apply`
// looks for, and "ProbeMain" must equal the symbol name in the table given to `Plugin::linked`.
PF_Err probe_register(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb, SPBasicSuite*, const A_char*,
                      const A_char*) {
  const auto u = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  return cb(inPtr, u("Probe"), u("TestProbe"), u("Test"), u("ProbeMain"),
            PF_FourCC('e', 'F', 'K', 'T'), 13, 29, 0, u(""));
}

// The plug-in and the effect are held by `host_`; the two pointers only refer to them and free
// nothing. googletest builds a new fixture for each test, so parameters and ledger start afresh.
class Probe : public ::testing::Test {
 protected:
  // The plug-in is a table of names and functions of this test program, so no library is loaded.
  // It has to be adopted before an effect can be applied from it.
  void SetUp() override {
    plugin_ = &host_.adopt(nbth::Plugin::linked({
        {"PluginDataEntryFunction2", reinterpret_cast<void*>(&probe_register)},
        {"ProbeMain", reinterpret_cast<void*>(&probe_entry)},
    }));
    fx_ = &host_.apply(*plugin_, "TestProbe");
  }
  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
};

TEST_F(Probe, ParameterSetUpIsCapturedWithTheHostsOwnTexts) {
  EXPECT_EQ(host_.params_setup(*fx_).err, PF_Err_INVALID_INDEX);  // the bad index stops it
  // The probe added only the popup; parameter 0, the input layer, comes from the host.
  ASSERT_EQ(fx_->params.size(), 2u);
  EXPECT_EQ(fx_->param(0).param_type, PF_Param_LAYER);
  EXPECT_EQ(fx_->param(1).param_type, PF_Param_POPUP);
  EXPECT_STREQ(fx_->param(1).name, "Choice");
  EXPECT_STREQ(fx_->param(1).u.pd.namesptr, "One|Two|Three");
  EXPECT_FALSE(fx_->custom_ui_registered);
}

TEST_F(Probe, CheckoutGivesTheValueAtATimeAndCountsCheckins) {
  // The probe's set-up ends at its bad index, after the popup.
  ASSERT_EQ(host_.params_setup(*fx_).err, PF_Err_INVALID_INDEX);
  // Replaces the stored value 2 by one that depends on time: 48 / 24 = 2, plus 1 gives 3, so a
  // checkout that ignored the time would show. The scale is cast because dividing by an unsigned
  // value would make the division unsigned.
  fx_->params.at(1).at_time = [](PF_ParamDef& v, A_long time, A_long, A_u_long scale) {
    v.u.pd.value = 1 + static_cast<A_long>(time / static_cast<A_long>(scale));
  };
  fx_->current_time = 48;  // two seconds at 24
  PF_UserChangedParamExtra extra{1};
  EXPECT_EQ(host_.command(*fx_, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_NONE);
  EXPECT_EQ(g_checked_out.u.pd.value, 3);
  EXPECT_EQ(host_.ledger().opened(nbth::kLedgerParamCheckout), 1);
  // No such parameter: the checkout fails and must not be counted as out, or the ledger would not
  // balance below.
  extra.param_index = 9;
  EXPECT_EQ(host_.command(*fx_, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_INVALID_INDEX);
  EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
}

TEST_F(Probe, AbortAnswersAsTheTestSays) {
  EXPECT_EQ(host_.command(*fx_, PF_Cmd_RENDER).err, 0);
  // The probe returns what `abort` answers, so the value set here comes out as the result of the
  // render command.
  host_.set_abort([] { return PF_Interrupt_CANCEL; });
  EXPECT_EQ(host_.command(*fx_, PF_Cmd_RENDER).err, PF_Interrupt_CANCEL);
}

TEST_F(Probe, CallbacksRejectAnUnknownEffectRef) {
  PF_InData in = host_.make_in_data(*fx_);
  PF_ParamDef def{};
  // A valid, non-null address that is no effect, so a check for null alone would let it through.
  const PF_ProgPtr stranger = reinterpret_cast<PF_ProgPtr>(&def);
  EXPECT_EQ(in.inter.add_param(stranger, -1, &def), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(in.inter.checkout_param(stranger, 0, 0, 1, 24, &def), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(in.inter.abort(stranger), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(host_.ledger().balanced());
}

// The host's error codes as a person reads them in nbhost's messages.
TEST(HostErrors, CodesInWords) {
  // Listed codes read as words with the number in brackets; others, negative ones included, fall
  // back to "error" and the number.
  const struct {
    PF_Err err;
    const char* text;
  } cases[] = {
      {PF_Err_OUT_OF_MEMORY, "out of memory (4)"},
      {PF_Err_ACQUIRE_SUITE_FAILED, "a suite could not be acquired (13)"},
      {PF_Err_INTERNAL_STRUCT_DAMAGED, "internal damage (512)"},
      {PF_Err_INVALID_INDEX, "invalid index (513)"},
      {PF_Err_UNRECOGNIZED_PARAM_TYPE, "unsupported GPU pixel format (514)"},
      {PF_Err_INVALID_CALLBACK, "invalid callback (515)"},
      {PF_Err_BAD_CALLBACK_PARAM, "bad callback parameter or missing suite (516)"},
      {PF_Interrupt_CANCEL, "stopped by the user (517)"},
      {5, "error 5"},
      {-1, "error -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(nbth::error_text(c.err), c.text) << c.err;
}

TEST(HostSprintf, WritesAtMostAMessageLength) {
  nbth::Host host;
  nbth::Plugin& plugin = host.adopt(nbth::Plugin::linked({
      {"PluginDataEntryFunction2", reinterpret_cast<void*>(&probe_register)},
      {"ProbeMain", reinterpret_cast<void*>(&probe_entry)},
  }));
  PF_InData in = host.make_in_data(host.apply(plugin, "TestProbe"));
  // Room for the longest message, its terminator and 8 guard bytes, which show a write past the
  // end.
  char buffer[PF_MAX_EFFECT_MSG_LEN + 1 + 8];
  std::memset(buffer, '#', sizeof buffer);
  const std::string long_text(400, 'a');
  // The result is the length after cutting, unlike the standard snprintf, which would report all
  // 400 characters.
  EXPECT_EQ(in.utils->sprintf(buffer, "%s", long_text.c_str()), PF_MAX_EFFECT_MSG_LEN);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(PF_MAX_EFFECT_MSG_LEN));
  EXPECT_EQ(buffer[PF_MAX_EFFECT_MSG_LEN + 1], '#');
  in.utils->sprintf(buffer, "v%d.%d", 1, 0);
  EXPECT_STREQ(buffer, "v1.0");
}

TEST(HostLoading, EachLoadIsAFreshCopyOfThePlugin) {
  nbth::Host host;
  nbth::Plugin& first = host.load(NB_PLUGIN_WIN_PATH);
  nbth::Plugin& second = host.load(NB_PLUGIN_WIN_PATH);
  // A system loader asked twice for one path normally gives back the same image, with shared
  // static data. Different addresses for one symbol show two separate copies.
  EXPECT_NE(first.symbol("EffectMain"), second.symbol("EffectMain"));
  // Each copy registers with AEGP at its own first global set-up.
  host.global_setup(host.apply(first, "VantorellNimbrelleH"));
  // A second effect from the same copy must not register again: three global set-ups over two
  // copies make 2 registrations.
  host.global_setup(host.apply(first, "VantorellNimbrelleH"));
  host.global_setup(host.apply(second, "VantorellNimbrelleH"));
  EXPECT_EQ(host.project().registrations.size(), 2u);
  EXPECT_THROW(host.load("/nonexistent/Nimbrelle.so"), std::runtime_error);
  EXPECT_THROW(host.apply(first, "NoSuchEffect"), std::runtime_error);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

}  // namespace
