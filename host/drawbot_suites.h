// The host's DRAWBOT drawing suites as the custom-UI rows use them: the drawing reference of a
// custom-UI context gives a supplier (which makes pens, brushes, fonts and paths) and a surface
// (which fills and strokes paths and draws text). Every object a supplier makes is released
// through it. Our own declarations, written from what the rows draw; the numbers the rows rely on
// (fill type 1, centred text 1, end-ellipsis truncation 2) are the host's, the rest are ours.
#ifndef NIMBRELLE_HOST_DRAWBOT_SUITES_H
#define NIMBRELLE_HOST_DRAWBOT_SUITES_H

#include "host/ae_types.h"
#include "host/pf_suites.h"
#include "host/suite_info.h"

// DRAWBOT_DrawRef (a context's drawing reference) comes with the Custom UI suite in pf_suites.h.
typedef struct _DRAWBOT_SupplierRef* DRAWBOT_SupplierRef;
typedef struct _DRAWBOT_SurfaceRef* DRAWBOT_SurfaceRef;
// Objects a supplier makes; each is also a DRAWBOT_ObjectRef for ReleaseObject.
typedef struct _DRAWBOT_ObjectRef* DRAWBOT_ObjectRef;
typedef struct _DRAWBOT_PenRef* DRAWBOT_PenRef;
typedef struct _DRAWBOT_BrushRef* DRAWBOT_BrushRef;
typedef struct _DRAWBOT_FontRef* DRAWBOT_FontRef;
typedef struct _DRAWBOT_PathRef* DRAWBOT_PathRef;

typedef A_UTF16Char DRAWBOT_UTF16Char;

// Colour channels from 0 to 1.
struct DRAWBOT_ColorRGBA {
  float red, green, blue, alpha;
};

struct DRAWBOT_PointF32 {
  float x, y;
};

typedef A_long DRAWBOT_FillType;
enum : DRAWBOT_FillType {
  kDRAWBOT_FillType_EvenOdd = 0,
  kDRAWBOT_FillType_Winding = 1,
};

typedef A_long DRAWBOT_TextAlignment;
enum : DRAWBOT_TextAlignment {
  kDRAWBOT_TextAlignment_Left = 0,
  kDRAWBOT_TextAlignment_Center = 1,
  kDRAWBOT_TextAlignment_Right = 2,
};

// What happens to text wider than the truncation width.
typedef A_long DRAWBOT_TextTruncation;
enum : DRAWBOT_TextTruncation {
  kDRAWBOT_TextTruncation_None = 0,
  kDRAWBOT_TextTruncation_End = 1,          // cut at the end
  kDRAWBOT_TextTruncation_EndEllipsis = 2,  // cut at the end, an ellipsis shows the cut
};

#define kDRAWBOT_DrawSuite "DRAWBOT Draw Suite"
#define kDRAWBOT_DrawSuite_Version1 1
struct DRAWBOT_DrawbotSuite1 {
  // The supplier and the surface belong to the drawing reference: they are not released.
  SPErr (*GetSupplier)(DRAWBOT_DrawRef in_drawbot_ref, DRAWBOT_SupplierRef* out_supplierP);
  SPErr (*GetSurface)(DRAWBOT_DrawRef in_drawbot_ref, DRAWBOT_SurfaceRef* out_surfaceP);
};
NB_SUITE_INFO(DRAWBOT_DrawbotSuite1, kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1);

#define kDRAWBOT_SupplierSuite "DRAWBOT Supplier Suite"
#define kDRAWBOT_SupplierSuite_Version1 1
struct DRAWBOT_SupplierSuite1 {
  SPErr (*NewPen)(DRAWBOT_SupplierRef in_supplier_ref, const DRAWBOT_ColorRGBA* in_colorP,
                  float in_size, DRAWBOT_PenRef* out_penP);
  SPErr (*NewBrush)(DRAWBOT_SupplierRef in_supplier_ref, const DRAWBOT_ColorRGBA* in_colorP,
                    DRAWBOT_BrushRef* out_brushP);
  // The host's default UI font at a size in pixels.
  SPErr (*NewDefaultFont)(DRAWBOT_SupplierRef in_supplier_ref, float in_font_size,
                          DRAWBOT_FontRef* out_fontP);
  SPErr (*NewPath)(DRAWBOT_SupplierRef in_supplier_ref, DRAWBOT_PathRef* out_pathP);
  // The size of the host's default UI font; an error when the host has none to give.
  SPErr (*GetDefaultFontSize)(DRAWBOT_SupplierRef in_supplier_ref, float* out_font_sizeP);
  SPErr (*ReleaseObject)(DRAWBOT_ObjectRef in_obj_ref);
};
NB_SUITE_INFO(DRAWBOT_SupplierSuite1, kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1);

#define kDRAWBOT_SurfaceSuite "DRAWBOT Surface Suite"
#define kDRAWBOT_SurfaceSuite_Version2 2
struct DRAWBOT_SurfaceSuite2 {
  SPErr (*FillPath)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_BrushRef in_brush_ref,
                    DRAWBOT_PathRef in_path_ref, DRAWBOT_FillType in_fill_type);
  SPErr (*StrokePath)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_PenRef in_pen_ref,
                      DRAWBOT_PathRef in_path_ref);
  // Draws a NUL-terminated UTF-16 string with its baseline through the origin; the alignment says
  // where the origin sits on the text, the truncation what happens beyond the truncation width.
  SPErr (*DrawString)(DRAWBOT_SurfaceRef in_surface_ref, DRAWBOT_BrushRef in_brush_ref,
                      DRAWBOT_FontRef in_font_ref, const DRAWBOT_UTF16Char* in_stringP,
                      const DRAWBOT_PointF32* in_originP, DRAWBOT_TextAlignment in_alignment,
                      DRAWBOT_TextTruncation in_truncation, float in_truncation_width);
};
NB_SUITE_INFO(DRAWBOT_SurfaceSuite2, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2);

#define kDRAWBOT_PathSuite "DRAWBOT Path Suite"
#define kDRAWBOT_PathSuite_Version1 1
struct DRAWBOT_PathSuite1 {
  SPErr (*MoveTo)(DRAWBOT_PathRef in_path_ref, float in_x, float in_y);
  SPErr (*LineTo)(DRAWBOT_PathRef in_path_ref, float in_x, float in_y);
  // A cubic Bezier from the current point through two control points to an end point.
  SPErr (*BezierTo)(DRAWBOT_PathRef in_path_ref, const DRAWBOT_PointF32* in_pt1P,
                    const DRAWBOT_PointF32* in_pt2P, const DRAWBOT_PointF32* in_pt3P);
  SPErr (*Close)(DRAWBOT_PathRef in_path_ref);
};
NB_SUITE_INFO(DRAWBOT_PathSuite1, kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1);

#endif  // NIMBRELLE_HOST_DRAWBOT_SUITES_H
