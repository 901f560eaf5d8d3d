// The host's effect API (PF) as the plug-in uses it: error codes, commands, the in-data and out-data
// records with their callbacks, parameter definitions, pixel worlds, the smart-render and GPU
// records, the flag words and the registration callback. Our own declarations; where the product
// relies on a number it is the host's, the rest are ours.
#ifndef NIMBRELLE_HOST_PF_EFFECT_H
#define NIMBRELLE_HOST_PF_EFFECT_H

#include "host/ae_types.h"

// Exported entry points of a plug-in: the only symbols a deliverable makes visible.
#define NB_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------------------------------
typedef A_long PF_Err;
enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_ACQUIRE_SUITE_FAILED = 13,  // a render command could not acquire a PF suite
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,  // also: a GPU world of a pixel format we do not render
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,  // no extra record, or a suite missing
  PF_Interrupt_CANCEL = 517,        // the user aborted
};

// The text a render command shows when it cannot acquire a PF suite.
#define NB_MISSING_PF_SUITE_MESSAGE "Not able to acquire AEFX Suite."

// ---------------------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------------------
typedef A_long PF_Cmd;
enum : PF_Cmd {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_AUDIO_RENDER = 19,
  PF_Cmd_AUDIO_SETUP = 20,
  PF_Cmd_AUDIO_SETDOWN = 21,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_RESERVED1 = 25,
  PF_Cmd_RESERVED2 = 26,
  PF_Cmd_RESERVED3 = 27,
  PF_Cmd_GET_FLATTENED_SEQUENCE_DATA = 28,
  PF_Cmd_TRANSLATE_PARAMS_TO_PREFS = 29,
  PF_Cmd_RESERVED4 = 30,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33,
  PF_Cmd_NUM_CMDS = 34,
};

// ---------------------------------------------------------------------------------------------------
// Small records
// ---------------------------------------------------------------------------------------------------
typedef A_long PF_Fixed;  // 16.16 fixed point
typedef A_FpLong PF_FpLong;
typedef A_FpShort PF_FpShort;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_ChangeFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_InFlags;
typedef A_long PF_Quality;
typedef A_long PF_Field;
typedef A_long PF_ChannelMask;
typedef A_long PF_PixelFormat;
typedef A_long PF_GPU_Framework;
typedef A_short PF_RenderOutputFlags;

constexpr PF_Fixed PF_Fixed_ONE = 0x10000;

struct PF_Rect {
  A_short left, top, right, bottom;
};
struct PF_LRect {
  A_long left, top, right, bottom;
};
struct PF_Point {
  A_long h, v;
};
struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

// 8-bit ARGB pixel and colour value.
struct PF_Pixel {
  A_u_char alpha, red, green, blue;
};
struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};
struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};

// An opaque block of memory owned by the host (PF Handle Suite).
typedef struct PF_OpaqueHandle* PF_Handle;
// The host's name for one effect instance during one call; handed back to every callback.
typedef struct PF_ProgressInfo* PF_ProgPtr;
// A custom-UI context of the host (the effect panel row that an event concerns).
typedef struct PF_OpaqueContext* PF_ContextH;

enum : PF_Quality {
  PF_Quality_LO = 0,
  PF_Quality_HI = 1,
};

// Application IDs the host reports in PF_InData::appl_id.
constexpr A_long PF_ApplId_AFTER_EFFECTS = PF_FourCC('F', 'X', 'T', 'C');
constexpr A_long PF_ApplId_PREMIERE = PF_FourCC('P', 'r', 'M', 'r');

// ---------------------------------------------------------------------------------------------------
// Pixel worlds
// ---------------------------------------------------------------------------------------------------
constexpr PF_PixelFormat PF_PixelFormat_ARGB32 = PF_FourCC('a', 'r', 'g', 'b');   // 8-bit
constexpr PF_PixelFormat PF_PixelFormat_ARGB64 = PF_FourCC('a', 'e', '1', '6');   // 16-bit, 0..32768
constexpr PF_PixelFormat PF_PixelFormat_ARGB128 = PF_FourCC('a', 'e', '3', '2');  // 32-bit float
constexpr PF_PixelFormat PF_PixelFormat_GPU_BGRA128 = 0x41444340;  // float BGRA in GPU memory
constexpr PF_PixelFormat PF_PixelFormat_INVALID = PF_FourCC('b', 'a', 'd', 'f');

typedef A_long PF_WorldFlags;
enum : PF_WorldFlags {
  PF_WorldFlag_DEEP = 1 << 0,      // 16-bit channels
  PF_WorldFlag_WRITEABLE = 1 << 1,
};

// A pixel world: rows of pixels `rowbytes` apart. `data` is null for a world without pixel memory.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  void* data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  void* platform_ref;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_host;  // the host's own bookkeeping for this world
  A_long origin_x, origin_y;
  A_long dephault;  // for a layer parameter: whether it defaults to the effect's own layer
};
typedef PF_LayerDef PF_EffectWorld;

// ---------------------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------------------
// The host stores a ClipboardEntry-compatible type number for each kind.
enum : PF_ParamType {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_BUTTON = 15,
  PF_Param_POINT_3D = 16,
};

enum : PF_ParamFlags {
  PF_ParamFlag_RESERVED1 = 1 << 0,
  PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
  PF_ParamFlag_CANNOT_INTERP = 1 << 2,
  PF_ParamFlag_RESERVED2 = 1 << 3,
  PF_ParamFlag_RESERVED3 = 1 << 4,
  // A group starts collapsed, an angle's dial starts folded; also asked for by a parameter UI update.
  PF_ParamFlag_COLLAPSE_TWIRLY = 0x20,
  PF_ParamFlag_SUPERVISE = 1 << 6,
  PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,
  PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS = 1 << 7,
  PF_ParamFlag_LAYER_PARAM_IS_TRACKMATTE = 1 << 8,
  PF_ParamFlag_EXCLUDE_FROM_HAVE_INPUTS_CHANGED = 1 << 9,
  PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN = 1 << 10,
};

enum : PF_ParamUIFlags {
  PF_PUI_NONE = 0,
  PF_PUI_TOPIC = 1 << 0,
  PF_PUI_CONTROL = 1 << 1,  // a custom-UI control drawn by the effect
  PF_PUI_STD_CONTROL_ONLY = 1 << 2,
  PF_PUI_NO_ECW_UI = 1 << 3,
  PF_PUI_ECW_SEPARATOR = 1 << 4,
  PF_PUI_DISABLED = 1 << 5,
  PF_PUI_DONT_ERASE_TOPIC = 1 << 6,
  PF_PUI_DONT_ERASE_CONTROL = 1 << 7,
  PF_PUI_RADIO_BUTTON = 1 << 8,
  PF_PUI_INVISIBLE = 1 << 9,
};

enum : PF_ChangeFlags {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1 << 0,
  PF_ChangeFlag_RESERVED = 1 << 1,
  PF_ChangeFlag_SET_TO_VARY = 1 << 2,
  PF_ChangeFlag_SET_TO_CONSTANT = 1 << 3,
};

// Float slider display flags.
enum : A_short {
  PF_ValueDisplayFlag_NONE = 0,
  PF_ValueDisplayFlag_PERCENT = 1 << 0,
  PF_ValueDisplayFlag_PIXEL = 1 << 1,
};

constexpr int PF_MAX_EFFECT_PARAM_NAME_LEN = 31;
constexpr int PF_MAX_EFFECT_MSG_LEN = 255;

struct PF_SliderDef {
  A_long value;
  A_long valid_min, valid_max;
  A_long slider_min, slider_max;
  A_long dephault;
};

struct PF_FixedSliderDef {
  PF_Fixed value;
  PF_Fixed valid_min, valid_max;
  PF_Fixed slider_min, slider_max;
  PF_Fixed dephault;
  A_short precision;
  A_short display_flags;
};

// A slider with a 64-bit value and 32-bit ranges and default.
struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;
  A_short display_flags;
  A_long fs_flags;
  PF_FpShort curve_tolerance;
  A_Boolean useExponent;
  PF_FpShort exponent;
};

// Angles in degrees as 16.16 fixed values.
struct PF_AngleDef {
  PF_Fixed value;
  PF_Fixed dephault;
  PF_Fixed valid_min, valid_max;
};

struct PF_CheckBoxDef {
  A_long value;
  A_long dephault;
  A_long reserved;
  const A_char* nameptr;  // the label beside the box
};

struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
};

// A point in 16.16 layer pixels; its default is in percent of the layer.
struct PF_PointDef {
  PF_Fixed x_value, y_value;
  A_Boolean restrict_bounds;
  PF_Fixed x_dephault, y_dephault;
};

// Popup values count from 1; the items are one text separated by "|".
struct PF_PopupDef {
  A_long value;
  A_short num_choices;
  A_short dephault;
  const A_char* namesptr;
};

struct PF_ButtonDef {
  A_long value;
  const A_char* namesptr;  // the label inside the button
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FixedSliderDef fd;
  PF_FloatSliderDef fs_d;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
  PF_PointDef td;
  PF_PopupDef pd;
  PF_ButtonDef button_d;
};

struct PF_ParamDef {
  union {
    A_long id;  // the disk ID, when the parameter is added
    PF_ChangeFlags change_flags;  // what the plug-in changed, on user-changed-param
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

// ---------------------------------------------------------------------------------------------------
// Custom UI
// ---------------------------------------------------------------------------------------------------
typedef A_long PF_CustomEventFlags;
enum : PF_CustomEventFlags {
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1 << 0,
  PF_CustomEFlag_LAYER = 1 << 1,
  PF_CustomEFlag_EFFECT = 1 << 2,
  PF_CustomEFlag_PREVIEW = 1 << 3,
};

struct PF_CustomUIInfo {
  A_long reserved;
  PF_CustomEventFlags events;
  A_long comp_ui_width, comp_ui_height, comp_ui_alignment;
  A_long layer_ui_width, layer_ui_height, layer_ui_alignment;
  A_long preview_ui_width, preview_ui_height, preview_ui_alignment;
};

// Custom-UI event types, areas, out-flags and modifier bits the effects look at.
enum : A_long {
  PF_Event_NEW_CONTEXT = 0,
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_UNUSED_8 = 8,
  PF_Event_ADJUST_CURSOR = 9,
  PF_Event_KEYDOWN = 10,
  PF_Event_MOUSE_EXITED = 11,
};
enum : A_long {
  PF_EA_NONE = 0,
  PF_EA_PALETTE = 1,
  PF_EA_CONTROL = 2,
  PF_EA_PARAM_TITLE = 3,
};
enum : A_long {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1 << 0,
  PF_EO_ALWAYS_UPDATE = 1 << 1,
  PF_EO_NEVER_UPDATE = 1 << 2,
  PF_EO_UPDATE_NOW = 1 << 3,
};
enum : A_long {
  PF_Mod_NONE = 0,
  PF_Mod_CMD_CTRL_KEY = 0x100,
  PF_Mod_SHIFT_KEY = 0x200,
  PF_Mod_CAPS_LOCK_KEY = 0x400,
  PF_Mod_OPT_ALT_KEY = 0x800,
  PF_Mod_MAC_CONTROL_KEY = 0x1000,
};

// Where a custom-UI control sits in the effect panel: its area, its parameter and its frame, in the
// same coordinates as the event's points.
struct PF_EffectWindowInfo {
  A_long area;           // PF_EA_*
  PF_ParamIndex index;   // the parameter whose control the event concerns
  PF_Rect current_frame;  // the control's rectangle now
  PF_Rect param_title_frame;
  A_long horiz_offset;
};

// A click, and the drags that follow it while the effect asks for them (send_drag) until the mouse
// goes up (last_time).
struct PF_DoClickEventInfo {
  A_u_long when;
  PF_Point screen_point;
  A_long num_clicks;  // 2 for a double click
  A_long modifiers;   // PF_Mod_*
  A_long continue_refcon[4];
  A_Boolean send_drag;
  A_Boolean last_time;
};

struct PF_DrawEventInfo {
  PF_Rect update_rect;
  A_long depth;
};

struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  A_long modifiers;  // PF_Mod_*
  A_long set_cursor;
};

union PF_EventUnion {
  PF_DoClickEventInfo do_click;  // PF_Event_DO_CLICK and PF_Event_DRAG
  PF_DrawEventInfo draw;
  PF_AdjustCursorEventInfo adjust_cursor;
};

// The extra record of PF_Cmd_EVENT.
struct PF_EventExtra {
  PF_ContextH contextH;  // the custom-UI context (one effect panel) the event belongs to
  A_long e_type;         // PF_Event_*
  PF_EventUnion u;
  PF_EffectWindowInfo effect_win;
  A_long evt_in_flags;
  A_long evt_out_flags;  // PF_EO_*, written by the effect
};

// ---------------------------------------------------------------------------------------------------
// Flag words the effects declare at global set-up (also repeated in the PiPL)
// ---------------------------------------------------------------------------------------------------
enum : PF_OutFlags {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_KEEP_RESOURCE_OPEN = 1 << 0,
  PF_OutFlag_WIDE_TIME_INPUT = 1 << 1,
  PF_OutFlag_NON_PARAM_VARY = 1 << 2,
  PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1 << 4,
  PF_OutFlag_I_DO_DIALOG = 1 << 5,
  PF_OutFlag_USE_OUTPUT_EXTENT = 1 << 6,
  PF_OutFlag_SEND_DO_DIALOG = 1 << 7,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
  PF_OutFlag_REFRESH_UI = 1 << 9,
  PF_OutFlag_PIX_INDEPENDENT = 1 << 10,
  PF_OutFlag_I_WRITE_INPUT_BUFFER = 1 << 11,
  PF_OutFlag_I_SHRINK_BUFFER = 1 << 12,
  PF_OutFlag_WORKS_IN_PLACE = 1 << 13,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};

enum : PF_OutFlags2 {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS = 1 << 0,
  PF_OutFlag2_I_USE_3D_CAMERA = 1 << 1,
  PF_OutFlag2_I_USE_3D_LIGHTS = 1 << 2,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1 << 3,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
  PF_OutFlag2_I_MIX_GUID_DEPENDENCIES = 1 << 21,
  PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 = 1 << 25,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27,
};

// A version word: major in bits 19 and up, minor in 15-18, bug-fix in 11-14, stage in 9-10,
// build in 0-8.
enum : A_long {
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};
constexpr A_u_long PF_VERSION(A_u_long major, A_u_long minor, A_u_long bug, A_u_long stage,
                              A_u_long build) {
  return (major << 19) | ((minor & 0xF) << 15) | ((bug & 0xF) << 11) | ((stage & 0x3) << 9) |
         (build & 0x1FF);
}

// ---------------------------------------------------------------------------------------------------
// In-data and out-data
// ---------------------------------------------------------------------------------------------------
struct PF_InteractCallbacks {
  // Checks out the value of parameter `index` at a time; every successful checkout is checked in.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  // Checks in a checked-out value (or a copy of it).
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  // Adds a parameter during parameter set-up; index -1 appends.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  // Non-zero when the user has asked to stop the current render.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* cust_info);
};

struct PF_UtilCallbacks {
  // The host's formatted printing. It writes at most PF_MAX_EFFECT_MSG_LEN characters and a
  // terminator, so it is safe into `return_msg`.
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
};

struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  PF_Quality quality;
  A_long version_major, version_minor;  // the effect API version of the host
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  PF_Fixed shutter_phase;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x, output_origin_y;
  PF_RationalScale downsample_x, downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  SPBasicSuite* pica_basicP;
};

struct PF_OutData {
  A_u_long my_version;
  A_long name_unused;
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width, height;
  PF_Point origin;
  PF_OutFlags out_flags;
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
  A_long start_sampL, dur_sampL;
  PF_OutFlags2 out_flags2;
};

// User-changed-param names the parameter that changed.
struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

// ---------------------------------------------------------------------------------------------------
// Smart rendering
// ---------------------------------------------------------------------------------------------------
enum : PF_RenderOutputFlags {
  PF_RenderOutputFlag_NONE = 0,
  PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS = 1,
  PF_RenderOutputFlag_GPU_RENDER_POSSIBLE = 2,
};

enum : PF_GPU_Framework {
  PF_GPU_Framework_NONE = 0,
  PF_GPU_Framework_OPENCL = 1,
  PF_GPU_Framework_METAL = 2,
  PF_GPU_Framework_CUDA = 3,
};

struct PF_RenderRequest {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  A_Boolean preserve_rgb_of_zero_alpha;
  A_char unused[3];
  A_long reserved[4];
};

struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  A_long solid;
  A_Boolean reservedB[3];
  A_long ref_width, ref_height;
  A_long reserved[6];
};

// The delete callback of pre-render data; the host calls it when it drops the data.
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  A_Boolean solid;
  A_Boolean reserved;
  PF_RenderOutputFlags flags;
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* checkout_result);
  // Mixes bytes into the cache key of the frame.
  PF_Err (*GuidMixInPtr)(PF_ProgPtr effect_ref, A_u_long buf_sizeLu, const void* buf);
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

// ---------------------------------------------------------------------------------------------------
// GPU device set-up and set-down
// ---------------------------------------------------------------------------------------------------
struct PF_GPUDeviceSetupInput {
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};
struct PF_GPUDeviceSetupOutput {
  void* gpu_data;  // the effect's per-device data (a host handle), or null
};
struct PF_GPUDeviceSetupExtra {
  PF_GPUDeviceSetupInput* input;
  PF_GPUDeviceSetupOutput* output;
};

struct PF_GPUDeviceSetdownInput {
  void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};
struct PF_GPUDeviceSetdownExtra {
  PF_GPUDeviceSetdownInput* input;
};

// ---------------------------------------------------------------------------------------------------
// Entry points and registration
// ---------------------------------------------------------------------------------------------------
typedef PF_Err (*PF_EffectEntryFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

typedef void* PF_PluginDataPtr;
// The host's registration callback, called once per effect by PluginDataEntryFunction2.
typedef PF_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const A_u_char* name,
                                   const A_u_char* match_name, const A_u_char* category,
                                   const A_u_char* entry_point_name, A_long kind,
                                   A_long api_version_major, A_long api_version_minor,
                                   A_long reserved_info, const A_u_char* support_url);
typedef PF_Err (*PF_PluginDataEntryFunc2)(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb,
                                          SPBasicSuite* pica_basicP, const A_char* host_name,
                                          const A_char* host_version);

// The kind of an effect plug-in, in registration and in the PiPL.
constexpr A_long PF_Kind_EFFECT = PF_FourCC('e', 'F', 'K', 'T');

// The effect API version both effects are written against.
constexpr A_long PF_PLUG_IN_VERSION = 13;
constexpr A_long PF_PLUG_IN_SUBVERS = 29;

#endif  // NIMBRELLE_HOST_PF_EFFECT_H
