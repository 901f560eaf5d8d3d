// The PF suites of the host's effect API that the plug-in acquires through the basic suite, by name
// and version. Each suite lists only the functions the plug-in calls.
#ifndef NIMBRELLE_HOST_PF_SUITES_H
#define NIMBRELLE_HOST_PF_SUITES_H

#include "host/pf_effect.h"
#include "host/suite_info.h"

#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion2 2
struct PF_HandleSuite2 {
  PF_Handle (*host_new_handle)(A_HandleSize size);
  void* (*host_lock_handle)(PF_Handle pf_handle);
  void (*host_unlock_handle)(PF_Handle pf_handle);
  void (*host_dispose_handle)(PF_Handle pf_handle);
  A_HandleSize (*host_get_handle_size)(PF_Handle pf_handle);
};
NB_SUITE_INFO(PF_HandleSuite2, kPFHandleSuite, kPFHandleSuiteVersion2);

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2
struct PF_WorldSuite2 {
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};
NB_SUITE_INFO(PF_WorldSuite2, kPFWorldSuite, kPFWorldSuiteVersion2);

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3
struct PF_ParamUtilsSuite3 {
  // Changes a parameter's UI (flags, name) from a copy of its definition.
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* defP);
};
NB_SUITE_INFO(PF_ParamUtilsSuite3, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);

#define kPFColorParamSuite "PF ColorParamSuite"
#define kPFColorParamSuiteVersion1 1
struct PF_ColorParamSuite1 {
  PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref, const PF_ParamDef* color_defP,
                                                 PF_PixelFloat* fp_color);
};
NB_SUITE_INFO(PF_ColorParamSuite1, kPFColorParamSuite, kPFColorParamSuiteVersion1);

// The drawing reference of a custom-UI context, for the DRAWBOT suites.
typedef struct _DRAWBOT_DrawRef* DRAWBOT_DrawRef;
#define kPFEffectCustomUISuite "PF Effect Custom UI Suite"
#define kPFEffectCustomUISuiteVersion1 1
struct PF_EffectCustomUISuite1 {
  PF_Err (*PF_GetDrawingReference)(PF_ContextH effect_contextH, DRAWBOT_DrawRef* referenceP0);
};
NB_SUITE_INFO(PF_EffectCustomUISuite1, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1);

// Theme colours of the host. The custom-UI rows draw their buttons in three states and a hint line
// with the numbered colours below; the numbers are the host's.
typedef A_long PF_App_ColorType;
enum : PF_App_ColorType {
  PF_App_Color_NONE = -1,
  PF_App_Color_FRAME = 0,
  PF_App_Color_FILL = 1,
  PF_App_Color_TEXT = 2,
  PF_App_Color_LIGHT_TINGE = 3,
  PF_App_Color_DARK_TINGE = 4,
  PF_App_Color_HILITE = 5,
  PF_App_Color_SHADOW = 6,
  PF_App_Color_BUTTON_FRAME = 7,
  PF_App_Color_BUTTON_FILL = 8,
  PF_App_Color_BUTTON_TEXT = 9,
  PF_App_Color_BUTTON_PRESSED_FRAME = 14,
  PF_App_Color_BUTTON_PRESSED_FILL = 15,
  PF_App_Color_BUTTON_PRESSED_TEXT = 16,
  PF_App_Color_HINT_TEXT = 23,
  PF_App_Color_BUTTON_DISABLED_FRAME = 28,
  PF_App_Color_BUTTON_DISABLED_FILL = 29,
  PF_App_Color_BUTTON_DISABLED_TEXT = 30,
  PF_App_Color_NUMTYPES = 31,  // one past the highest type named here
};
struct PF_App_Color {
  A_u_short red, green, blue;
};
#define kPFAppSuite "PF AE App Suite"
#define kPFAppSuiteVersion1 1
struct PFAppSuite1 {
  PF_Err (*PF_AppGetColor)(PF_App_ColorType color_type, PF_App_Color* app_colorP);
  // Redraws a context's custom UI; a null rectangle redraws all of it.
  PF_Err (*PF_InvalidateRect)(PF_ContextH contextH, const PF_Rect* rectP0);
};
NB_SUITE_INFO(PFAppSuite1, kPFAppSuite, kPFAppSuiteVersion1);

#define kPFAdvAppSuite "PF AE Adv App Suite"
#define kPFAdvAppSuiteVersion2 2
struct PF_AdvAppSuite2 {
  PF_Err (*PF_RefreshAllWindows)(void);
};
NB_SUITE_INFO(PF_AdvAppSuite2, kPFAdvAppSuite, kPFAdvAppSuiteVersion2);

#define kPFCacheOnLoadSuite "PF Cache On Load Suite"
#define kPFCacheOnLoadSuiteVersion1 1
struct PF_CacheOnLoadSuite1 {
  PF_Err (*PF_SetNoCacheOnLoad)(PF_ProgPtr effect_ref, A_long effectAvailable);
};
NB_SUITE_INFO(PF_CacheOnLoadSuite1, kPFCacheOnLoadSuite, kPFCacheOnLoadSuiteVersion1);

// A GPU device as the host describes it.
struct PF_GPUDeviceInfo {
  PF_GPU_Framework device_framework;
  A_Boolean compatibleB;
  void* platformPV;
  void* devicePV;           // the framework's device (a Metal device on macOS)
  void* contextPV;
  void* command_queuePV;    // the framework's command queue
  void* offscreen_opengl_contextPV;
  void* offscreen_opengl_devicePV;
};
#define kPFGPUDeviceSuite "PF GPU Device Suite"
#define kPFGPUDeviceSuiteVersion1 1
struct PF_GPUDeviceSuite1 {
  PF_Err (*GetDeviceCount)(PF_ProgPtr effect_ref, A_u_long* device_countP);
  PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index,
                          PF_GPUDeviceInfo* device_infoP);
  // The device memory of a GPU world.
  PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP, void** pixPP);
};
NB_SUITE_INFO(PF_GPUDeviceSuite1, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);

#endif  // NIMBRELLE_HOST_PF_SUITES_H
