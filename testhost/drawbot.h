// The simulated host's DRAWBOT drawing: the four DRAWBOT suites (Draw 1, Supplier 1, Surface 2,
// Path 1) and PF_GetDrawingReference of the Custom UI suite, served over a recorder that
//  - keeps one drawing reference, supplier and surface per custom-UI context (new_context()),
//  - records every call with its arguments (calls()) and every fill, stroke and string drawn, with
//    the path, colour, font size, alignment and truncation it was drawn with (ops()),
//  - opens every pen, brush, font and path it makes in the host's ledger and closes it at
//    ReleaseObject, and records a use of a released or unknown object as an error (errors()),
//  - can withhold the drawing reference, the supplier or the surface (an error, or success with
//    null), and give or refuse a default font size,
//  - writes what was drawn as an SVG file for a person to look at (svg()).
// Each call starts with host.faults().enter("<suite function name>"), e.g. "DRAWBOT_NewPen".
#ifndef NIMBRELLE_TESTHOST_DRAWBOT_H
#define NIMBRELLE_TESTHOST_DRAWBOT_H

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/drawbot_suites.h"
#include "host/pf_effect.h"

namespace nbth {

class Host;

// Ledger kind of a pen, brush, font or path a supplier made ("pen 0x...", ...).
extern const char* const kLedgerDrawbotObject;

// How a withheld reference, supplier or surface is refused.
enum class Withhold {
  None,   // given
  Error,  // the call fails
  Null,   // the call succeeds and gives null
};

struct DrawPathOp {
  enum class Kind { Move, Line, Bezier, Close };
  Kind kind;
  // Move and Line: p[0]; Bezier: control points p[0], p[1] and the end p[2].
  DRAWBOT_PointF32 p[3];
};
using DrawPath = std::vector<DrawPathOp>;

// One thing drawn on a surface.
struct DrawOp {
  enum class Kind { Fill, Stroke, Text };
  Kind kind = Kind::Fill;
  PF_ContextH context = nullptr;
  DRAWBOT_ColorRGBA color{};  // the brush's (fill, text) or the pen's (stroke)
  // Fill and stroke.
  DrawPath path;
  DRAWBOT_FillType fill_type = 0;
  float pen_width = 0.0f;
  // Text.
  std::u16string text;
  DRAWBOT_PointF32 origin{};
  DRAWBOT_TextAlignment alignment = 0;
  DRAWBOT_TextTruncation truncation = 0;
  float truncation_width = 0.0f;
  float font_size = 0.0f;

  // The text with each unit below 256 narrowed to one byte (others as '?').
  std::string text_bytes() const;
};

// One suite call: the function's name and its arguments as text.
struct DrawbotCall {
  std::string function;
  std::string args;
};

class DrawbotRecorder {
 public:
  DrawbotRecorder() = default;
  DrawbotRecorder(const DrawbotRecorder&) = delete;
  DrawbotRecorder& operator=(const DrawbotRecorder&) = delete;

  // A new custom-UI context of the host (one effect panel); its drawing reference, supplier and
  // surface exist from now on.
  PF_ContextH new_context(const std::string& name);

  void withhold_reference(Withhold w);
  void withhold_supplier(Withhold w);
  void withhold_surface(Withhold w);
  // The size GetDefaultFontSize gives; none (the state at start) makes it fail.
  void set_default_font_size(std::optional<float> size);

  std::vector<DrawOp> ops() const;
  std::vector<DrawOp> ops_of(PF_ContextH context) const;
  std::vector<DrawbotCall> calls() const;
  int calls_to(const std::string& function) const;
  // Objects made and not yet released.
  int live_objects() const;
  // Misuse seen: an unknown or released object handed to a call, a bad argument.
  std::vector<std::string> errors() const;
  // Forgets what was drawn and called (objects and contexts stay).
  void clear_drawing();

  // What `ops` draw, as an SVG document showing the area `view` of the panel on the panel's
  // background. Text is measured at 0.55 of its font size per character, so a truncated string
  // shows cut (with "..." as one ellipsis character when so asked).
  static std::string svg(const std::vector<DrawOp>& ops, const PF_Rect& view);

  // --- used by the suites' functions (drawbot.cpp) ---
  struct Object;
  struct Context;
  SPErr get_reference(PF_ContextH context, DRAWBOT_DrawRef* out);
  SPErr get_supplier(DRAWBOT_DrawRef ref, DRAWBOT_SupplierRef* out);
  SPErr get_surface(DRAWBOT_DrawRef ref, DRAWBOT_SurfaceRef* out);
  SPErr make(Host& host, DRAWBOT_SupplierRef supplier, int kind, const DRAWBOT_ColorRGBA* color,
             float size, void** out);
  SPErr default_font_size(DRAWBOT_SupplierRef supplier, float* out);
  SPErr release(Host& host, DRAWBOT_ObjectRef ref);
  SPErr path_op(DRAWBOT_PathRef path, const DrawPathOp& op);
  SPErr fill_or_stroke(DRAWBOT_SurfaceRef surface, void* paint, DRAWBOT_PathRef path, bool fill,
                       DRAWBOT_FillType fill_type);
  SPErr draw_string(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                    const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                    DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                    float truncation_width);
  void record(const std::string& function, const std::string& args);

  struct Object {
    enum class Kind { Pen, Brush, Font, Path };
    Kind kind;
    bool released = false;
    DRAWBOT_ColorRGBA color{};
    float size = 0.0f;  // pen width or font size
    DrawPath path;
  };
  struct Context {
    std::string name;
    PF_ContextH handle = nullptr;
    // Their addresses are the context's drawing reference, supplier and surface.
    char reference_tag = 0, supplier_tag = 0, surface_tag = 0;
  };

 private:
  Object* live_object(const void* ref, Object::Kind kind, const char* function);
  template <typename Ref>
  SPErr context_part(DRAWBOT_DrawRef ref, Ref* out, const Withhold& withhold, char Context::*tag,
                     const char* function);
  Context* context_of_reference(const void* ref);
  Context* context_of_surface(const void* ref);
  bool is_supplier(const void* ref) const;

  mutable std::mutex mu_;
  std::deque<Context> contexts_;
  std::deque<Object> objects_;
  std::map<const void*, Object*> object_index_;
  Withhold reference_ = Withhold::None, supplier_ = Withhold::None, surface_ = Withhold::None;
  std::optional<float> default_font_size_;
  std::vector<DrawOp> ops_;
  std::vector<DrawbotCall> calls_;
  std::vector<std::string> errors_;
};

// Serves the four DRAWBOT suites and the Custom UI suite over host.drawbot() (suite_catalog.cpp
// calls it).
void install_drawbot_suites(Host& host);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_DRAWBOT_H
