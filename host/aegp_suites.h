// The host's project API (AEGP) as the plug-in uses it: the handle types, the few values the
// plug-in relies on, and the suites with the functions it calls (names keep the AEGP_ prefix).
// Where a suite is used at two versions, both versions carry the same functions here.
#ifndef NIMBRELLE_HOST_AEGP_SUITES_H
#define NIMBRELLE_HOST_AEGP_SUITES_H

#include "host/pf_effect.h"
#include "host/suite_info.h"

// ---------------------------------------------------------------------------------------------------
// Types and values
// ---------------------------------------------------------------------------------------------------
typedef A_u_long AEGP_PluginID;  // 0 is never a registered plug-in
// These handle types are pointers to structs that are declared but not defined here, so code can
// hold and pass them but not look inside. Each names a different struct, so the compiler rejects,
// say, a layer handle passed where an item handle is expected, and null can stand for "nothing
// held".
typedef struct _AEGP_GlobalRefcon* AEGP_GlobalRefcon;
typedef struct _AEGP_IdleRefcon* AEGP_IdleRefcon;
typedef struct _AEGP_MemHandle* AEGP_MemHandle;
// 64 bits wide, so storing a handle's size in an A_long could cut it short.
typedef A_HandleSize AEGP_MemSize;

typedef struct _AEGP_ProjectH* AEGP_ProjectH;
typedef struct _AEGP_ItemH* AEGP_ItemH;
typedef struct _AEGP_CompH* AEGP_CompH;
typedef struct _AEGP_LayerH* AEGP_LayerH;
typedef struct _AEGP_EffectRefH* AEGP_EffectRefH;
typedef struct _AEGP_StreamRefH* AEGP_StreamRefH;
typedef struct _AEGP_Collection2H* AEGP_Collection2H;
typedef struct _AEGP_MaskRefH* AEGP_MaskRefH;

// Unlike the handles above, these are plain integers, and all but the layer ID are the same type.
// The compiler accepts an effect index where an installed key is wanted, so mix-ups have to be
// caught by eye.
typedef A_long AEGP_InstalledEffectKey;
typedef A_long AEGP_ItemID;
typedef A_u_long AEGP_LayerIDVal;
typedef A_long AEGP_KeyframeIndex;
typedef A_long AEGP_EffectIndex;

// The idle hook: called on the host's main thread while it idles. `max_sleepPL` is the host's sleep
// hint in milliseconds, which the hook may lower.
typedef A_Err (*AEGP_IdleHook)(AEGP_GlobalRefcon plugin_refconP, AEGP_IdleRefcon refconP,
                               A_long* max_sleepPL);

typedef A_long AEGP_ItemType;
// An unnamed enum over the typedef: the constants convert to AEGP_ItemType without a cast, while
// variables stay 32-bit integers that the host can fill through a pointer. A variable may
// therefore hold a value not listed here, so a switch needs a default.
enum : AEGP_ItemType {
  AEGP_ItemType_NONE = 0,
  AEGP_ItemType_FOLDER = 1,
  AEGP_ItemType_COMP = 2,
  AEGP_ItemType_SOLID = 3,
  AEGP_ItemType_FOOTAGE = 4,
};

typedef A_long AEGP_ObjectType;
// Zero is a real kind here, not "none": a zero-initialised variable reads as AEGP_ObjectType_AV.
// Start from AEGP_ObjectType_NONE when the call that fills it may fail.
enum : AEGP_ObjectType {
  AEGP_ObjectType_NONE = -1,
  AEGP_ObjectType_AV = 0,
  AEGP_ObjectType_LIGHT = 1,
  AEGP_ObjectType_CAMERA = 2,
  AEGP_ObjectType_TEXT = 3,
  AEGP_ObjectType_VECTOR = 4,
};

typedef A_long AEGP_LayerFlags;
// Bits that combine, so test one with & and not with ==. A locked 3D layer with active video has
// at least 0x200 + 0x20 + 0x1 = 0x221 set. The list skips some bits, 0x100 among them, so unnamed
// bits should be tolerated.
enum : AEGP_LayerFlags {
  AEGP_LayerFlag_NONE = 0,
  AEGP_LayerFlag_VIDEO_ACTIVE = 0x1,
  AEGP_LayerFlag_AUDIO_ACTIVE = 0x2,
  AEGP_LayerFlag_EFFECTS_ACTIVE = 0x4,
  AEGP_LayerFlag_MOTION_BLUR = 0x8,
  AEGP_LayerFlag_FRAME_BLENDING = 0x10,
  AEGP_LayerFlag_LOCKED = 0x20,
  AEGP_LayerFlag_SHY = 0x40,
  AEGP_LayerFlag_COLLAPSE = 0x80,
  AEGP_LayerFlag_LAYER_IS_3D = 0x200,
  AEGP_LayerFlag_NULL_LAYER = 0x8000,
};

// Times of stream values and keyframes: the layer's own time or the comp's.
typedef A_long AEGP_LTimeMode;
// Says which clock an A_Time is read on. For an unstretched layer that starts 2 s into its comp,
// layer time 1 s and comp time 3 s are the same moment, so passing a time with the other mode
// reads or writes the wrong frame.
enum : AEGP_LTimeMode {
  AEGP_LTimeMode_LayerTime = 0,
  AEGP_LTimeMode_CompTime = 1,
};

typedef A_long AEGP_StreamType;
// The kind of stream decides which member of AEGP_StreamVal2 holds its value. NO_DATA and ARB have
// no member in that union, so there is nothing to read from it for them.
enum : AEGP_StreamType {
  AEGP_StreamType_NO_DATA = 0,
  AEGP_StreamType_ThreeD_SPATIAL = 1,
  AEGP_StreamType_ThreeD = 2,
  AEGP_StreamType_TwoD_SPATIAL = 3,
  AEGP_StreamType_TwoD = 4,
  AEGP_StreamType_OneD = 5,
  AEGP_StreamType_COLOR = 6,
  AEGP_StreamType_ARB = 7,
  AEGP_StreamType_MASK = 8,
};

struct AEGP_TwoDVal {
  A_FpLong x, y;
};
struct AEGP_ThreeDVal {
  A_FpLong x, y, z;
};
// Alpha comes first, ahead of the colour channels, so code that fills this from an RGBA source
// must reorder the values.
struct AEGP_ColorVal {
  A_FpLong alphaF, redF, greenF, blueF;
};
typedef struct _AEGP_MaskOutlineValH* AEGP_MaskOutlineValH;
// A stream's value; scalars live in the first double.
union AEGP_StreamVal2 {
  // All members share the same storage and nothing in the union tells which one is in use; the
  // stream's type has to be known from elsewhere. Because a scalar overlaps the first double,
  // reading one_d from a colour gives its alpha, and from a point its x.
  AEGP_ThreeDVal three_d;
  AEGP_TwoDVal two_d;
  A_FpLong one_d;
  AEGP_ColorVal color;
  // A handle and not the outline itself: copying the union copies the pointer, and both copies go
  // stale when the value is disposed.
  AEGP_MaskOutlineValH mask;
};
// Filled by AEGP_GetNewStreamValue and given back once through AEGP_DisposeStreamValue.
// HeldStreamValue does this and cannot be copied; a plain copy of this struct would leave two
// owners of the same value.
struct AEGP_StreamValue2 {
  AEGP_StreamRefH streamH;
  AEGP_StreamVal2 val;
};

// Dynamic stream flags; hidden is set without an undo entry.
typedef A_long AEGP_DynStreamFlags;
// Bits again, but AEGP_SetDynamicStreamFlag takes one at a time, so hiding and disabling a stream
// takes two calls.
enum : AEGP_DynStreamFlags {
  AEGP_DynStreamFlag_ACTIVE_EYEBALL = 0x1,
  AEGP_DynStreamFlag_HIDDEN = 0x2,
  AEGP_DynStreamFlag_DISABLED = 0x4,
  AEGP_DynStreamFlag_ELIDED = 0x8,
};

// Items of a comp's selection.
typedef A_long AEGP_CollectionItemType;
// The tag that tells which member of AEGP_CollectionItemU to read. Only layers and effects have a
// member there; for a mask or a stream item the union must be left alone.
enum : AEGP_CollectionItemType {
  AEGP_CollectionItemType_NONE = 0,
  AEGP_CollectionItemType_LAYER = 1,
  AEGP_CollectionItemType_MASK = 2,
  AEGP_CollectionItemType_EFFECT = 3,
  AEGP_CollectionItemType_STREAM = 4,
};
struct AEGP_LayerCollectionItem {
  AEGP_LayerH layerH;
};
// Names an effect by its position on the layer, so the pair can point at another effect once
// effects are added, removed or reordered. Get an effect reference from it before making such
// changes.
struct AEGP_EffectCollectionItem {
  AEGP_LayerH layerH;
  AEGP_EffectIndex index;
};
// Both members begin with the layer handle, so layer.layerH may be read for an effect item as
// well. The effect's index may be read only when the type says EFFECT.
union AEGP_CollectionItemU {
  AEGP_LayerCollectionItem layer;
  AEGP_EffectCollectionItem effect;
};
// Read type first, then the matching part of u.
struct AEGP_CollectionItemV2 {
  AEGP_CollectionItemType type;
  AEGP_CollectionItemU u;
  // Outside the union, so it takes up its own space whatever the type is.
  AEGP_StreamRefH stream_refH;
};

// Effect match names are held in this many bytes, terminator included.
constexpr int AEGP_MAX_EFFECT_MATCH_NAME_SIZE = 48;

// ---------------------------------------------------------------------------------------------------
// Suites
// ---------------------------------------------------------------------------------------------------
#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion13 13
// Calls go through the position of each pointer in the struct. Adding, removing or reordering a
// member moves those after it, so the code that fills the table and the code that calls it must
// agree on this layout. The same holds for the suites below.
struct AEGP_UtilitySuite13 {
  // Registers the plug-in with the project API under a name and gives back its ID.
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_name,
                                 AEGP_PluginID* plugin_id);
  // Changes made between the start and the end are undone by the user as one step under this name.
  // The end takes no argument to pair it with its start, so every path out, early returns and
  // errors included, has to reach it.
  A_Err (*AEGP_StartUndoGroup)(const A_char* undo_name);
  A_Err (*AEGP_EndUndoGroup)(void);
  // Runs an ExtendScript program synchronously. The reply and the error text come back as memory
  // handles (either may be null) that the caller frees.
  A_Err (*AEGP_ExecuteScript)(AEGP_PluginID plugin_id, const A_char* scriptZ,
                              A_Boolean platform_encodingB, AEGP_MemHandle* resultPH0,
                              AEGP_MemHandle* errorStringPH0);
  // Takes plain chars, while the Unicode version below takes UTF-16 units; text held as UTF-8 must
  // be converted before it goes to the latter.
  A_Err (*AEGP_ReportInfo)(AEGP_PluginID plugin_id, const A_char* info_string);
  A_Err (*AEGP_ReportInfoUnicode)(AEGP_PluginID plugin_id, const A_UTF16Char* info_string);
};
// The version stands both in the struct's name and in the macro. AcquireSuite is asked by number,
// but the struct decides how the returned pointer is used, so the two must change together.
NB_SUITE_INFO(AEGP_UtilitySuite13, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13);

#define kAEGPRegisterSuite "AEGP Register Suite"
#define kAEGPRegisterSuiteVersion6 6
struct AEGP_RegisterSuite6 {
  // Needs the ID from AEGP_RegisterWithAEGP, so that call comes first. The hook receives `refconP`
  // as its second argument each time it runs, and this suite declares no way to unregister, so
  // what it points to must stay alive as long as the hook can be called.
  A_Err (*AEGP_RegisterIdleHook)(AEGP_PluginID plugin_id, AEGP_IdleHook idle_func,
                                 AEGP_IdleRefcon refconP);
};
NB_SUITE_INFO(AEGP_RegisterSuite6, kAEGPRegisterSuite, kAEGPRegisterSuiteVersion6);

#define kAEGPMemorySuite "AEGP Memory Suite"
#define kAEGPMemorySuiteVersion1 1
struct AEGP_MemorySuite1 {
  // The size is in bytes. For a UTF-16 name divide by 2: "Plate" with its terminator is 6 units,
  // 12 bytes.
  A_Err (*AEGP_GetMemHandleSize)(AEGP_MemHandle memH, AEGP_MemSize* sizeP);
  // The pointer is good only between this call and the unlock, so copy the contents out before
  // unlocking or freeing the handle.
  A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle memH, void** ptr_to_ptr);
  A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle memH);
  A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle memH);
};
NB_SUITE_INFO(AEGP_MemorySuite1, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
struct AEGP_PFInterfaceSuite1 {
  // The suites declare no disposal for a layer handle, unlike the effect reference from the next
  // function, which must be given back.
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
  // An effect reference for the calling instance, disposed by the caller.
  A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                                      AEGP_EffectRefH* effectPH);
  // Turns the effect's own time into the comp time that AEGP_GetEffectCameraMatrix expects, so it
  // comes before that call. The input is `what_time` / `time_scale` seconds: 50 at scale 25 is 2
  // s.
  A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_time,
                                        A_u_long time_scale, A_Time* comp_timePT);
  // The comp camera at a comp time: its 4 x 4 matrix (row-major; rows are the x, y, z axes and the
  // position in comp pixels), its zoom and the comp plane size.
  A_Err (*AEGP_GetEffectCameraMatrix)(PF_ProgPtr effect_ref, const A_Time* comp_timePT,
                                      A_Matrix4* camera_matrixP, A_FpLong* dst_to_planePF,
                                      A_short* plane_widthPL, A_short* plane_heightPL);
};
NB_SUITE_INFO(AEGP_PFInterfaceSuite1, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);

#define kAEGPProjSuite "AEGP Proj Suite"
#define kAEGPProjSuiteVersion9 9
struct AEGP_ProjSuite9 {
  // Gives the project handle from which a walk over the items starts, through
  // AEGP_GetFirstProjItem.
  A_Err (*AEGP_GetProjectByIndex)(A_long proj_index, AEGP_ProjectH* projPH);
};
NB_SUITE_INFO(AEGP_ProjSuite9, kAEGPProjSuite, kAEGPProjSuiteVersion9);

// Both versions of the suite expand this one list, so an edit here reaches both structs and they
// cannot drift apart. A walk takes the first item, then passes each item back with the project to
// get the next.
#define NB_AEGP_ITEM_SUITE_FUNCTIONS                                                              \
  A_Err (*AEGP_GetFirstProjItem)(AEGP_ProjectH projectH, AEGP_ItemH * itemPH);                    \
  A_Err (*AEGP_GetNextProjItem)(AEGP_ProjectH projectH, AEGP_ItemH itemH, AEGP_ItemH * next_itemPH); \
  A_Err (*AEGP_GetActiveItem)(AEGP_ItemH * itemPH);                                               \
  A_Err (*AEGP_GetItemType)(AEGP_ItemH itemH, AEGP_ItemType * item_type);                        \
  A_Err (*AEGP_GetItemID)(AEGP_ItemH itemH, AEGP_ItemID * item_id);                              \
  A_Err (*AEGP_GetItemCurrentTime)(AEGP_ItemH itemH, A_Time * curr_time);                        \
  A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH itemH, A_long * widthPL, A_long * heightPL);
#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion14 14
#define kAEGPItemSuiteVersion10 10
struct AEGP_ItemSuite14 {
  NB_AEGP_ITEM_SUITE_FUNCTIONS
};
// A type of its own although its body is the same, so that NB_SUITE_INFO can give it a different
// version under the same suite name. A pointer to one version does not convert to the other.
struct AEGP_ItemSuite10 {
  NB_AEGP_ITEM_SUITE_FUNCTIONS
};
NB_SUITE_INFO(AEGP_ItemSuite14, kAEGPItemSuite, kAEGPItemSuiteVersion14);
NB_SUITE_INFO(AEGP_ItemSuite10, kAEGPItemSuite, kAEGPItemSuiteVersion10);

// Comments inside the list are block comments, because a line comment would swallow the joined
// lines after it. A 180 degree shutter is 1/2 and a -90 degree phase is -1/4. Convert to double
// before dividing: num is signed and den unsigned, so -1 / 4 in integers wraps to 1073741823.
#define NB_AEGP_COMP_SUITE_FUNCTIONS                                                              \
  A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH itemH, AEGP_CompH * compPH);                          \
  A_Err (*AEGP_GetItemFromComp)(AEGP_CompH compH, AEGP_ItemH * itemPH);                          \
  /* Shutter angle and phase as ratios of a full turn. */                                         \
  A_Err (*AEGP_GetCompShutterAnglePhase)(AEGP_CompH compH, A_Ratio * angle, A_Ratio * phase);    \
  A_Err (*AEGP_GetCompSuggestedMotionBlurSamples)(AEGP_CompH compH, A_long * samplesPL);         \
  A_Err (*AEGP_GetNewCollectionFromCompSelection)(AEGP_PluginID plugin_id, AEGP_CompH compH,     \
                                                  AEGP_Collection2H * collectionPH);
#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion26 26
#define kAEGPCompSuiteVersion9 9
struct AEGP_CompSuite26 {
  NB_AEGP_COMP_SUITE_FUNCTIONS
};
struct AEGP_CompSuite9 {
  NB_AEGP_COMP_SUITE_FUNCTIONS
};
NB_SUITE_INFO(AEGP_CompSuite26, kAEGPCompSuite, kAEGPCompSuiteVersion26);
NB_SUITE_INFO(AEGP_CompSuite9, kAEGPCompSuite, kAEGPCompSuiteVersion9);

#define kAEGPCollectionSuite "AEGP Collection Suite"
#define kAEGPCollectionSuiteVersion2 2
struct AEGP_CollectionSuite2 {
  // The count is unsigned and may be 0 for an empty selection. Loop with index < count; count - 1
  // would wrap to 4294967295.
  A_Err (*AEGP_GetCollectionNumItems)(AEGP_Collection2H collectionH, A_u_long* num_itemsPL);
  A_Err (*AEGP_GetCollectionItemByIndex)(AEGP_Collection2H collectionH, A_u_long indexL,
                                         AEGP_CollectionItemV2* collection_itemP);
  // Gives back the collection made by AEGP_GetNewCollectionFromCompSelection, once its items have
  // been read.
  A_Err (*AEGP_DisposeCollection)(AEGP_Collection2H collectionH);
};
NB_SUITE_INFO(AEGP_CollectionSuite2, kAEGPCollectionSuite, kAEGPCollectionSuiteVersion2);

// A layer's index changes when layers are reordered, while its ID stays with it, so keep the ID to
// find a layer again later. AEGP_IsVideoActive is told which clock its time is on;
// AEGP_GetLayerToWorldXform has no such argument and takes comp time. AEGP_GetLayerName can hand
// out two handles, and both need freeing.
#define NB_AEGP_LAYER_SUITE_FUNCTIONS                                                             \
  A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH compH, A_long * num_layersPL);                       \
  /* Layers count from 0 at the top of the comp. */                                               \
  A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH compH, A_long layer_indexL, AEGP_LayerH * layerPH); \
  A_Err (*AEGP_GetLayerIndex)(AEGP_LayerH layerH, A_long * layer_indexPL);                       \
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH * compPH);                     \
  A_Err (*AEGP_GetLayerID)(AEGP_LayerH layerH, AEGP_LayerIDVal * id_val);                        \
  /* The layer's name and its source's name as UTF-16 memory handles the caller frees. */         \
  A_Err (*AEGP_GetLayerName)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,                         \
                             AEGP_MemHandle * utf_layer_namePH0, AEGP_MemHandle * utf_source_namePH0); \
  A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layerH, AEGP_LayerFlags * layer_flagsP);               \
  A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layerH, AEGP_ObjectType * object_type);           \
  A_Err (*AEGP_IsVideoActive)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode, const A_Time* timePT, \
                              A_Boolean* is_activePB);                                            \
  A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layerH, AEGP_ItemH * source_itemPH);              \
  A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layerH, const A_Time* comp_timeP,               \
                                     A_Matrix4* transform);
#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion15 15
#define kAEGPLayerSuiteVersion11 11
struct AEGP_LayerSuite15 {
  NB_AEGP_LAYER_SUITE_FUNCTIONS
};
struct AEGP_LayerSuite11 {
  NB_AEGP_LAYER_SUITE_FUNCTIONS
};
NB_SUITE_INFO(AEGP_LayerSuite15, kAEGPLayerSuite, kAEGPLayerSuiteVersion15);
NB_SUITE_INFO(AEGP_LayerSuite11, kAEGPLayerSuite, kAEGPLayerSuiteVersion11);

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion4 4
struct AEGP_EffectSuite4 {
  // The indices for AEGP_GetLayerEffectByIndex run from 0 to this count minus 1.
  A_Err (*AEGP_GetLayerNumEffects)(AEGP_LayerH layerH, A_long* num_effectsPL);
  // An effect reference for effect `layer_effect_index` (from 0) of a layer, disposed by the caller.
  A_Err (*AEGP_GetLayerEffectByIndex)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                                      AEGP_EffectIndex layer_effect_index,
                                      AEGP_EffectRefH* effectPH);
  // The middle step in identifying an effect: the reference gives the installed key, and the key
  // gives the match name. The key stands for the kind of effect, so two copies of one effect on a
  // layer share it.
  A_Err (*AEGP_GetInstalledKeyFromLayerEffect)(AEGP_EffectRefH effect_refH,
                                               AEGP_InstalledEffectKey* installed_keyP);
  // The buffer's size is not passed, so the caller must provide the full 48 bytes even when it
  // expects a short name.
  A_Err (*AEGP_GetEffectMatchName)(AEGP_InstalledEffectKey installed_key,
                                   A_char* match_nameZ /* AEGP_MAX_EFFECT_MATCH_NAME_SIZE */);
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect_refH);
};
NB_SUITE_INFO(AEGP_EffectSuite4, kAEGPEffectSuite, kAEGPEffectSuiteVersion4);

// Streams and values are released separately: dispose the value first, then its stream. To change
// a parameter, get its stream, fill an AEGP_StreamValue2 in the member that fits the stream's
// type, and set it; AEGP_IsStreamTimevarying tells beforehand whether the value changes over time.
#define NB_AEGP_STREAM_SUITE_FUNCTIONS                                                            \
  /* The stream of parameter `param_index` (a ParamIndex) of an effect, disposed by the caller. */ \
  A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect_refH,  \
                                          PF_ParamIndex param_index, AEGP_StreamRefH * streamPH); \
  A_Err (*AEGP_GetNewMaskStream)(AEGP_PluginID plugin_id, AEGP_MaskRefH mask_refH,               \
                                 A_long which_stream, AEGP_StreamRefH * mask_streamPH);           \
  /* A value at a time, before (pre_expressionB true) or after expressions; disposed by the caller. */ \
  A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,              \
                                  AEGP_LTimeMode time_mode, const A_Time* timePT,                \
                                  A_Boolean pre_expressionB, AEGP_StreamValue2* valueP);         \
  A_Err (*AEGP_SetStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,                 \
                               AEGP_StreamValue2* valueP);                                       \
  A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2 * valueP);                                  \
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);                                          \
  A_Err (*AEGP_IsStreamTimevarying)(AEGP_StreamRefH streamH, A_Boolean * is_timevaryPB);
#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion9 9
#define kAEGPStreamSuiteVersion10 10
struct AEGP_StreamSuite9 {
  NB_AEGP_STREAM_SUITE_FUNCTIONS
};
// ScopedStreamRef and HeldStreamValue are written for AEGP_StreamSuite9, so they do not accept a
// pointer to this version.
struct AEGP_StreamSuite10 {
  NB_AEGP_STREAM_SUITE_FUNCTIONS
};
NB_SUITE_INFO(AEGP_StreamSuite9, kAEGPStreamSuite, kAEGPStreamSuiteVersion9);
NB_SUITE_INFO(AEGP_StreamSuite10, kAEGPStreamSuite, kAEGPStreamSuiteVersion10);

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion5 5
struct AEGP_DynamicStreamSuite5 {
  // Reads all the flags at once, so test the wanted bit with &.
  A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH streamH, AEGP_DynStreamFlags* flagsP);
  // Sets or clears one flag; `undoableB` false leaves no undo entry.
  A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH streamH, AEGP_DynStreamFlags one_flag,
                                     A_Boolean undoableB, A_Boolean setB);
  // A parameter stream's parent is its effect.
  A_Err (*AEGP_GetNewParentStreamRef)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                      AEGP_StreamRefH* parentPH);
  // The position among the parent's streams; together with the parent reference it leads from a
  // stream back to which parameter of which effect it is.
  A_Err (*AEGP_GetStreamIndexInParent)(AEGP_StreamRefH streamH, A_long* indexPL);
};
NB_SUITE_INFO(AEGP_DynamicStreamSuite5, kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion5);

// Setting a key takes two steps: insert at a time, then set the value at the index that came back.
// Indices follow time order, so an insertion shifts the later ones: with keys at 0, 1 and 2 s, one
// inserted at 0.5 s gets index 1 and the old 1 and 2 become 2 and 3. Do not keep indices across
// insertions.
#define NB_AEGP_KEYFRAME_SUITE_FUNCTIONS                                                          \
  A_Err (*AEGP_GetStreamNumKFs)(AEGP_StreamRefH streamH, A_long * num_kfsPL);                    \
  A_Err (*AEGP_InsertKeyframe)(AEGP_StreamRefH streamH, AEGP_LTimeMode time_mode,                \
                               const A_Time* timePT, AEGP_KeyframeIndex* key_indexP);            \
  A_Err (*AEGP_SetKeyframeValue)(AEGP_StreamRefH streamH, AEGP_KeyframeIndex key_index,          \
                                 const AEGP_StreamValue2* valueP);
#define kAEGPKeyframeSuite "AEGP Keyframe Suite"
#define kAEGPKeyframeSuiteVersion4 4
#define kAEGPKeyframeSuiteVersion5 5
struct AEGP_KeyframeSuite4 {
  NB_AEGP_KEYFRAME_SUITE_FUNCTIONS
};
struct AEGP_KeyframeSuite5 {
  NB_AEGP_KEYFRAME_SUITE_FUNCTIONS
};
NB_SUITE_INFO(AEGP_KeyframeSuite4, kAEGPKeyframeSuite, kAEGPKeyframeSuiteVersion4);
NB_SUITE_INFO(AEGP_KeyframeSuite5, kAEGPKeyframeSuite, kAEGPKeyframeSuiteVersion5);

#endif  // NIMBRELLE_HOST_AEGP_SUITES_H
