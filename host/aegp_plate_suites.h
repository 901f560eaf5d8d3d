// The AEGP suites through which Sky Match's job reads its plate: the layer's masks and their
// outlines, render options for the layer as an effect sees its input, the synchronous render that
// checks out a frame, and the frame's pixel world. Our own declarations, written from what the job
// needs of them; the mask modes and the world types are numbered the way the host numbers them.
#ifndef NIMBRELLE_HOST_AEGP_PLATE_SUITES_H
#define NIMBRELLE_HOST_AEGP_PLATE_SUITES_H

#include "host/aegp_suites.h"
#include "host/pf_effect.h"
#include "host/suite_info.h"

// ---------------------------------------------------------------------------------------------------
// Types and values
// ---------------------------------------------------------------------------------------------------
typedef A_long AEGP_MaskIndex;    // from 0, among the layer's masks
typedef A_long AEGP_VertexIndex;  // from 0, along an outline
typedef struct _AEGP_LayerRenderOptionsH* AEGP_LayerRenderOptionsH;
typedef struct _AEGP_FrameReceiptH* AEGP_FrameReceiptH;
typedef struct _AEGP_WorldH* AEGP_WorldH;
typedef struct _AEGP_CancelRefcon* AEGP_CancelRefcon;

// How a mask combines with the ones above it.
typedef A_long PF_MaskMode;
enum : PF_MaskMode {
  PF_MaskMode_NONE = 0,
  PF_MaskMode_ADD = 1,
  PF_MaskMode_SUBTRACT = 2,
  PF_MaskMode_INTERSECT = 3,
  PF_MaskMode_LIGHTEN = 4,
  PF_MaskMode_DARKEN = 5,
  PF_MaskMode_DIFFERENCE = 6,
};

// The streams of a mask, for AEGP_GetNewMaskStream. The outline's value is an
// AEGP_MaskOutlineValH (AEGP_StreamVal2::mask), valid until the value is disposed.
typedef A_long AEGP_MaskStream;
enum : AEGP_MaskStream {
  AEGP_MaskStream_OUTLINE = 1,
  AEGP_MaskStream_OPACITY = 2,
  AEGP_MaskStream_FEATHER = 3,
  AEGP_MaskStream_EXPANSION = 4,
};

// One vertex of a mask outline in layer pixels; the tangents are relative to the vertex.
struct AEGP_MaskVertex {
  A_FpLong x, y;
  A_FpLong tan_in_x, tan_in_y;
  A_FpLong tan_out_x, tan_out_y;
};

// The pixel layout of a world.
typedef A_long AEGP_WorldType;
enum : AEGP_WorldType {
  AEGP_WorldType_NONE = 0,
  AEGP_WorldType_8 = 1,
  AEGP_WorldType_16 = 2,
  AEGP_WorldType_32 = 3,  // four 32-bit floats a pixel: alpha, red, green, blue
};

// Asked by a render now and then; a non-zero answer cancels it.
typedef A_Err (*AEGP_RenderSuiteCheckForCancel)(AEGP_CancelRefcon refcon, A_Boolean* cancelPB);

// ---------------------------------------------------------------------------------------------------
// Suites
// ---------------------------------------------------------------------------------------------------
#define kAEGPLayerMaskSuite "AEGP Layer Mask Suite"
#define kAEGPLayerMaskSuiteVersion7 7
struct AEGP_LayerMaskSuite7 {
  A_Err (*AEGP_GetLayerNumMasks)(AEGP_LayerH layerH, A_long* num_masksPL);
  // A reference to mask `mask_indexL` of a layer, disposed by the caller.
  A_Err (*AEGP_GetLayerMaskByIndex)(AEGP_LayerH layerH, AEGP_MaskIndex mask_indexL,
                                    AEGP_MaskRefH* maskPH);
  A_Err (*AEGP_DisposeMask)(AEGP_MaskRefH maskH);
  A_Err (*AEGP_GetMaskInvert)(AEGP_MaskRefH maskH, A_Boolean* invertPB);
  A_Err (*AEGP_SetMaskInvert)(AEGP_MaskRefH maskH, A_Boolean invertB);
  A_Err (*AEGP_GetMaskMode)(AEGP_MaskRefH maskH, PF_MaskMode* modeP);
  // Changes the mask in the project (an undoable change, refused on a locked layer).
  A_Err (*AEGP_SetMaskMode)(AEGP_MaskRefH maskH, PF_MaskMode mode);
};
NB_SUITE_INFO(AEGP_LayerMaskSuite7, kAEGPLayerMaskSuite, kAEGPLayerMaskSuiteVersion7);

#define kAEGPMaskOutlineSuite "AEGP Mask Outline Suite"
#define kAEGPMaskOutlineSuiteVersion5 5
struct AEGP_MaskOutlineSuite5 {
  A_Err (*AEGP_IsMaskOutlineOpen)(AEGP_MaskOutlineValH mask_outlineH, A_Boolean* openPB);
  // A closed outline of N vertices has N segments (the last runs back to vertex 0), an open one
  // N - 1.
  A_Err (*AEGP_GetMaskOutlineNumSegments)(AEGP_MaskOutlineValH mask_outlineH, A_long* num_segmentsPL);
  A_Err (*AEGP_GetMaskOutlineVertexInfo)(AEGP_MaskOutlineValH mask_outlineH, AEGP_VertexIndex which_pointL,
                                         AEGP_MaskVertex* vertexP);
};
NB_SUITE_INFO(AEGP_MaskOutlineSuite5, kAEGPMaskOutlineSuite, kAEGPMaskOutlineSuiteVersion5);

#define kAEGPLayerRenderOptionsSuite "AEGP Layer Render Options Suite"
#define kAEGPLayerRenderOptionsSuiteVersion2 2
struct AEGP_LayerRenderOptionsSuite2 {
  // Options that render an effect's layer as the effect sees its input (its masks and the effects
  // above it applied), at the comp's current time; disposed by the caller.
  A_Err (*AEGP_NewFromUpstreamOfEffect)(AEGP_PluginID plugin_id, AEGP_EffectRefH effectH,
                                        AEGP_LayerRenderOptionsH* optionsPH);
  A_Err (*AEGP_SetTime)(AEGP_LayerRenderOptionsH optionsH, A_Time time);
  // The time the options render at, in the layer's time.
  A_Err (*AEGP_GetTime)(AEGP_LayerRenderOptionsH optionsH, A_Time* timePT);
  A_Err (*AEGP_SetWorldType)(AEGP_LayerRenderOptionsH optionsH, AEGP_WorldType type);
  A_Err (*AEGP_GetWorldType)(AEGP_LayerRenderOptionsH optionsH, AEGP_WorldType* typeP);
  // Renders every factor-th pixel in each direction.
  A_Err (*AEGP_SetDownsampleFactor)(AEGP_LayerRenderOptionsH optionsH, A_short x, A_short y);
  A_Err (*AEGP_GetDownsampleFactor)(AEGP_LayerRenderOptionsH optionsH, A_short* xP, A_short* yP);
  A_Err (*AEGP_Dispose)(AEGP_LayerRenderOptionsH optionsH);
};
NB_SUITE_INFO(AEGP_LayerRenderOptionsSuite2, kAEGPLayerRenderOptionsSuite,
              kAEGPLayerRenderOptionsSuiteVersion2);

#define kAEGPRenderSuite "AEGP Render Suite"
#define kAEGPRenderSuiteVersion8 8
struct AEGP_RenderSuite8 {
  // Renders synchronously; the frame stays checked out until AEGP_CheckinFrame. The cancel
  // function may be null.
  A_Err (*AEGP_RenderAndCheckoutLayerFrame)(AEGP_LayerRenderOptionsH optionsH,
                                            AEGP_RenderSuiteCheckForCancel cancel_functionP0,
                                            AEGP_CancelRefcon cancel_function_refconP0,
                                            AEGP_FrameReceiptH* receiptPH);
  A_Err (*AEGP_CheckinFrame)(AEGP_FrameReceiptH receiptH);
  // The frame's world, owned by the receipt: it goes with the check-in.
  A_Err (*AEGP_GetReceiptWorld)(AEGP_FrameReceiptH receiptH, AEGP_WorldH* worldPH);
};
NB_SUITE_INFO(AEGP_RenderSuite8, kAEGPRenderSuite, kAEGPRenderSuiteVersion8);

#define kAEGPWorldSuite "AEGP World Suite"
#define kAEGPWorldSuiteVersion3 3
struct AEGP_WorldSuite3 {
  A_Err (*AEGP_GetType)(AEGP_WorldH worldH, AEGP_WorldType* typeP);
  A_Err (*AEGP_GetSize)(AEGP_WorldH worldH, A_long* widthPL, A_long* heightPL);
  A_Err (*AEGP_GetRowBytes)(AEGP_WorldH worldH, A_u_long* row_bytesPL);
  // The first pixel of a 32-bit float world.
  A_Err (*AEGP_GetBaseAddr32)(AEGP_WorldH worldH, PF_PixelFloat** base_addrP);
};
NB_SUITE_INFO(AEGP_WorldSuite3, kAEGPWorldSuite, kAEGPWorldSuiteVersion3);

#endif  // NIMBRELLE_HOST_AEGP_PLATE_SUITES_H
