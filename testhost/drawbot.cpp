/*
 * Plays the host's side of the DRAWBOT suites and keeps what an effect draws as data that a test
 * can inspect or render to SVG. The suite functions near the end pass the fault gate, log the call
 * and forward it to the current host's DrawbotRecorder, which checks the references and stores the
 * objects, paths and drawing operations. References handed to the effect are addresses of the
 * recorder's own records or of tags inside a context, so they are recognised by comparing
 * addresses. The recorder's state is guarded by mu_, which is not recursive: the lookup helpers
 * take no lock and rely on their caller holding it. Misuse is collected as text in errors_ in
 * addition to the error code returned.
 */
#include "testhost/drawbot.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "testhost/host.h"

namespace nbth {

// make() opens and release() closes ledger entries under this kind, so both must use the same
// constant for an entry to balance.
const char* const kLedgerDrawbotObject = "DRAWBOT object";

namespace {

// Besides logs and error texts, this forms part of an object's ledger name. make() and release()
// must format the same address alike, or the close would not match the open.
std::string pointer_text(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

std::string num(double v) {
  char buf[48];
  // Six significant digits keep logs and SVG short: a third becomes 0.333333, and 40 stays 40
  // without trailing zeros.
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string color_text(const DRAWBOT_ColorRGBA* c) {
  // The suite functions log their arguments before make() rejects a missing colour, so null has to
  // be printable here.
  if (c == nullptr) return "null";
  return num(c->red) + " " + num(c->green) + " " + num(c->blue) + " " + num(c->alpha);
}

const char* kind_name(DrawbotRecorder::Object::Kind k) {
  switch (k) {
    case DrawbotRecorder::Object::Kind::Pen:
      return "pen";
    case DrawbotRecorder::Object::Kind::Brush:
      return "brush";
    case DrawbotRecorder::Object::Kind::Font:
      return "font";
    case DrawbotRecorder::Object::Kind::Path:
      return "path";
  }
  // Reached only for a value outside the enumerators, which is possible because make() casts a
  // plain int to the kind.
  return "object";
}

// An SVG colour from 0..1 channels.
std::string svg_color(const DRAWBOT_ColorRGBA& c) {
  // Clamping first keeps each channel at two hex digits. For example 0.5 gives 127.5, which rounds
  // to 128 and prints as 80, while 1.7 is held at ff. Alpha does not enter the result.
  auto channel = [](float v) {
    const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<int>(std::lround(clamped * 255.0f));
  };
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", channel(c.red), channel(c.green), channel(c.blue));
  return buf;
}

// Turns the recorded operations into SVG path data one for one. The letters are upper case because
// the recorded points are absolute coordinates; lower case would make SVG read them as offsets.
std::string svg_path(const DrawPath& path) {
  std::string d;
  for (const DrawPathOp& op : path) {
    switch (op.kind) {
      case DrawPathOp::Kind::Move:
        d += "M" + num(op.p[0].x) + " " + num(op.p[0].y) + " ";
        break;
      case DrawPathOp::Kind::Line:
        d += "L" + num(op.p[0].x) + " " + num(op.p[0].y) + " ";
        break;
      case DrawPathOp::Kind::Bezier:
        // SVG expects the two control points first and the end point last, the order in which
        // bezier_to() stores them.
        d += "C" + num(op.p[0].x) + " " + num(op.p[0].y) + " " + num(op.p[1].x) + " " +
             num(op.p[1].y) + " " + num(op.p[2].x) + " " + num(op.p[2].y) + " ";
        break;
      case DrawPathOp::Kind::Close:
        d += "Z ";
        break;
    }
  }
  return d;
}

// UTF-16 to UTF-8 for the SVG text (the rows only draw single units).
std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) {
    // Widening to unsigned keeps the shifts and masks below free of sign questions. The ellipsis
    // U+2026 takes the three-byte branch and becomes E2 80 A6.
    const unsigned c = u;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Each character is replaced in a single pass, so the ampersand of an entity just written is not
// escaped again.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The string as the host would show it: measured at 0.55 of the font size per character and cut
// to the truncation width when asked.
std::u16string shown_text(const DrawOp& op) {
  if (op.truncation == kDRAWBOT_TextTruncation_None) return op.text;
  const float per_char = 0.55f * op.font_size;
  // A zero or negative font size gives no usable character width; returning here also keeps the
  // division below from dividing by zero.
  if (per_char <= 0.0f) return op.text;
  if (static_cast<float>(op.text.size()) * per_char <= op.truncation_width) return op.text;
  const bool ellipsis = op.truncation == kDRAWBOT_TextTruncation_EndEllipsis;
  // The ellipsis takes the place of one character. At font size 10 a character counts 5.5, so a
  // width of 36 fits 6: ten characters are cut to five plus the ellipsis.
  long fit = static_cast<long>(op.truncation_width / per_char) - (ellipsis ? 1 : 0);
  // With an ellipsis and room for less than one character the count is -1, and the cast to size_t
  // would turn that into a huge length. At 0 the ellipsis alone remains.
  if (fit < 0) fit = 0;
  std::u16string cut = op.text.substr(0, static_cast<size_t>(fit));
  if (ellipsis) cut += u'\u2026';
  return cut;
}

}  // namespace

// Gives one byte per UTF-16 unit so that tests can compare with plain strings. Units below 256
// keep their value as a single byte, not as UTF-8, and larger ones become a question mark.
std::string DrawOp::text_bytes() const {
  std::string out;
  for (char16_t u : text) out += u < 256 ? static_cast<char>(u) : '?';
  return out;
}

PF_ContextH DrawbotRecorder::new_context(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  contexts_.emplace_back();
  Context& c = contexts_.back();
  c.name = name;
  // The handle is the address of the stored record, so contexts_ must not move its elements when
  // it grows. The same holds for the tags inside, whose addresses serve as references.
  c.handle = reinterpret_cast<PF_ContextH>(&c);
  return c.handle;
}

// The three withhold settings choose how the matching getter behaves from then on: Error makes it
// return an error code, Null makes it report success with a null reference. Both let a test check
// how an effect copes without that part.
void DrawbotRecorder::withhold_reference(Withhold w) {
  std::lock_guard<std::mutex> lock(mu_);
  reference_ = w;
}
void DrawbotRecorder::withhold_supplier(Withhold w) {
  std::lock_guard<std::mutex> lock(mu_);
  supplier_ = w;
}
void DrawbotRecorder::withhold_surface(Withhold w) {
  std::lock_guard<std::mutex> lock(mu_);
  surface_ = w;
}
void DrawbotRecorder::set_default_font_size(std::optional<float> size) {
  std::lock_guard<std::mutex> lock(mu_);
  default_font_size_ = size;
}

std::vector<DrawOp> DrawbotRecorder::ops() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returned by value, so the caller's list stays as it was at this moment even if drawing
  // continues after the lock is released.
  return ops_;
}

std::vector<DrawOp> DrawbotRecorder::ops_of(PF_ContextH context) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<DrawOp> out;
  for (const DrawOp& op : ops_) {
    if (op.context == context) out.push_back(op);
  }
  return out;
}

std::vector<DrawbotCall> DrawbotRecorder::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

// The name must be the one passed to record(), such as NewPen, not the fault name DRAWBOT_NewPen.
// A call stopped at the fault gate is not counted, while one that the recorder itself rejects is.
int DrawbotRecorder::calls_to(const std::string& function) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const DrawbotCall& c : calls_) n += c.function == function ? 1 : 0;
  return n;
}

int DrawbotRecorder::live_objects() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  // Released objects keep their record with a flag set, so the live ones have to be counted rather
  // than read from the size of the list.
  for (const Object& o : objects_) n += o.released ? 0 : 1;
  return n;
}

std::vector<std::string> DrawbotRecorder::errors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

// Forgets the operations and the call log, for instance between two draws. Contexts, objects and
// errors stay, so references the effect still holds remain valid and earlier misuse is still
// reported.
void DrawbotRecorder::clear_drawing() {
  std::lock_guard<std::mutex> lock(mu_);
  ops_.clear();
  calls_.clear();
}

void DrawbotRecorder::record(const std::string& function, const std::string& args) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(DrawbotCall{function, args});
}

// Compares addresses without dereferencing the reference, so a stray pointer from the effect
// simply yields null. The caller must hold mu_.
DrawbotRecorder::Context* DrawbotRecorder::context_of_reference(const void* ref) {
  for (Context& c : contexts_) {
    if (ref == &c.reference_tag) return &c;
  }
  return nullptr;
}

DrawbotRecorder::Context* DrawbotRecorder::context_of_surface(const void* ref) {
  for (Context& c : contexts_) {
    if (ref == &c.surface_tag) return &c;
  }
  return nullptr;
}

// The supplier of any context is accepted, since objects are not tied to the context whose
// supplier made them.
bool DrawbotRecorder::is_supplier(const void* ref) const {
  for (const Context& c : contexts_) {
    if (ref == &c.supplier_tag) return true;
  }
  return false;
}

// Resolves a reference to an object that exists, is unreleased and has the expected kind;
// otherwise it logs which of these failed, under the name in function, and returns null. The
// caller must hold mu_.
DrawbotRecorder::Object* DrawbotRecorder::live_object(const void* ref, Object::Kind kind,
                                                      const char* function) {
  // The index is searched by address before anything is read through the pointer, so an unknown
  // reference cannot cause a bad read.
  auto it = object_index_.find(ref);
  if (it == object_index_.end()) {
    errors_.push_back(std::string(function) + ": unknown object " + pointer_text(ref));
    return nullptr;
  }
  Object* o = it->second;
  if (o->released) {
    errors_.push_back(std::string(function) + ": " + kind_name(o->kind) + " used after release");
    return nullptr;
  }
  if (o->kind != kind) {
    errors_.push_back(std::string(function) + ": a " + kind_name(o->kind) + " where a " +
                      kind_name(kind) + " belongs");
    return nullptr;
  }
  return o;
}

SPErr DrawbotRecorder::get_reference(PF_ContextH context, DRAWBOT_DrawRef* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (out == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *out = nullptr;
  Context* c = nullptr;
  for (Context& each : contexts_) {
    // Handles are distinct addresses, so at most one context matches although the loop runs to the
    // end.
    if (each.handle == context) c = &each;
  }
  if (c == nullptr) {
    errors_.push_back("PF_GetDrawingReference: unknown context " + pointer_text(context));
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Withholding is applied only after the context has been recognised, so a wrong handle is still
  // reported as misuse while a test withholds the reference.
  if (reference_ == Withhold::Error) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (reference_ == Withhold::Null) return PF_Err_NONE;
  *out = reinterpret_cast<DRAWBOT_DrawRef>(&c->reference_tag);
  return PF_Err_NONE;
}

// The supplier or the surface of a drawing reference: the address of the context's tag, unless
// the test withholds it (read under the lock, hence by reference).
template <typename Ref>
SPErr DrawbotRecorder::context_part(DRAWBOT_DrawRef ref, Ref* out, const Withhold& withhold,
                                    char Context::*tag, const char* function) {
  std::lock_guard<std::mutex> lock(mu_);
  if (out == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *out = nullptr;
  Context* c = context_of_reference(ref);
  if (c == nullptr) {
    errors_.push_back(std::string(function) + ": unknown drawing reference");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (withhold == Withhold::Error) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (withhold == Withhold::Null) return kSPNoError;
  *out = reinterpret_cast<Ref>(&(c->*tag));
  return kSPNoError;
}

SPErr DrawbotRecorder::get_supplier(DRAWBOT_DrawRef ref, DRAWBOT_SupplierRef* out) {
  return context_part(ref, out, supplier_, &Context::supplier_tag, "GetSupplier");
}

SPErr DrawbotRecorder::get_surface(DRAWBOT_DrawRef ref, DRAWBOT_SurfaceRef* out) {
  return context_part(ref, out, surface_, &Context::surface_tag, "GetSurface");
}

// Creates a pen, brush, font or path and returns its address as the reference. The size is the pen
// width or the font size and is 0 for the other two. Both the recorder and the ledger are updated,
// the ledger after the lock has ended.
SPErr DrawbotRecorder::make(Host& host, DRAWBOT_SupplierRef supplier, int kind,
                            const DRAWBOT_ColorRGBA* color, float size, void** out) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (out == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *out = nullptr;
    if (!is_supplier(supplier)) {
      errors_.push_back("New object: unknown supplier");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const Object::Kind k = static_cast<Object::Kind>(kind);
    // Only pens and brushes need a colour; fonts and paths pass null and keep the default one.
    if ((k == Object::Kind::Pen || k == Object::Kind::Brush) && color == nullptr) {
      errors_.push_back(std::string("New ") + kind_name(k) + ": no colour");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    objects_.emplace_back();
    Object& o = objects_.back();
    o.kind = k;
    if (color != nullptr) o.color = *color;
    o.size = size;
    // The key is the address the effect will hand back, which lets live_object() and release()
    // look up a pointer before trusting it.
    object_index_[&o] = &o;
    *out = &o;
    name = std::string(kind_name(k)) + " " + pointer_text(&o);
  }
  // Called outside the block so that mu_ is not held while the ledger runs; the name was built
  // inside it, where the object could still be read under the lock.
  host.ledger().open(kLedgerDrawbotObject, name);
  return kSPNoError;
}

SPErr DrawbotRecorder::default_font_size(DRAWBOT_SupplierRef supplier, float* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (out == nullptr || !is_supplier(supplier)) return PF_Err_BAD_CALLBACK_PARAM;
  // An empty setting stands for a host that cannot tell its default size: the call fails and the
  // output is left untouched.
  if (!default_font_size_) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  *out = *default_font_size_;
  return kSPNoError;
}

// Marks the object instead of removing it, so that a second release or a later use can be named
// exactly in errors_. The ledger entry is closed only on the first release.
SPErr DrawbotRecorder::release(Host& host, DRAWBOT_ObjectRef ref) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = object_index_.find(ref);
    if (it == object_index_.end()) {
      errors_.push_back("ReleaseObject: unknown object " + pointer_text(ref));
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    Object* o = it->second;
    if (o->released) {
      errors_.push_back(std::string("ReleaseObject: ") + kind_name(o->kind) + " released twice");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    o->released = true;
    name = std::string(kind_name(o->kind)) + " " + pointer_text(o);
  }
  host.ledger().close(kLedgerDrawbotObject, name);
  return kSPNoError;
}

SPErr DrawbotRecorder::path_op(DRAWBOT_PathRef path, const DrawPathOp& op) {
  std::lock_guard<std::mutex> lock(mu_);
  Object* o = live_object(path, Object::Kind::Path, "path call");
  if (o == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // A segment on an empty path is noted as misuse but still stored and reported as success. Only
  // the first such call is noted, because the path is no longer empty afterwards.
  if (op.kind != DrawPathOp::Kind::Move && o->path.empty()) {
    errors_.push_back("path: a segment before the first MoveTo");
  }
  o->path.push_back(op);
  return kSPNoError;
}

SPErr DrawbotRecorder::fill_or_stroke(DRAWBOT_SurfaceRef surface, void* paint, DRAWBOT_PathRef path,
                                      bool fill, DRAWBOT_FillType fill_type) {
  std::lock_guard<std::mutex> lock(mu_);
  const char* fn = fill ? "FillPath" : "StrokePath";
  Context* c = context_of_surface(surface);
  if (c == nullptr) {
    errors_.push_back(std::string(fn) + ": unknown surface");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Both lookups run before the test below, so one call with a bad paint and a bad path logs both
  // problems.
  Object* p = live_object(paint, fill ? Object::Kind::Brush : Object::Kind::Pen, fn);
  Object* shape = live_object(path, Object::Kind::Path, fn);
  if (p == nullptr || shape == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  DrawOp op;
  op.kind = fill ? DrawOp::Kind::Fill : DrawOp::Kind::Stroke;
  op.context = c->handle;
  op.color = p->color;
  // The path is copied, as is the colour above, so the operation stays complete when the effect
  // extends or releases its objects later.
  op.path = shape->path;
  op.fill_type = fill_type;
  op.pen_width = fill ? 0.0f : p->size;
  ops_.push_back(op);
  return kSPNoError;
}

SPErr DrawbotRecorder::draw_string(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush,
                                   DRAWBOT_FontRef font, const DRAWBOT_UTF16Char* text,
                                   const DRAWBOT_PointF32* origin, DRAWBOT_TextAlignment alignment,
                                   DRAWBOT_TextTruncation truncation, float truncation_width) {
  std::lock_guard<std::mutex> lock(mu_);
  Context* c = context_of_surface(surface);
  if (c == nullptr) {
    errors_.push_back("DrawString: unknown surface");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  Object* b = live_object(brush, Object::Kind::Brush, "DrawString");
  Object* f = live_object(font, Object::Kind::Font, "DrawString");
  if (b == nullptr || f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (text == nullptr || origin == nullptr) {
    errors_.push_back("DrawString: no text or origin");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  DrawOp op;
  op.kind = DrawOp::Kind::Text;
  op.context = c->handle;
  op.color = b->color;
  // A string runs to its terminator; a host would not read past a few thousand units.
  for (size_t i = 0; text[i] != 0 && i < 4096; ++i) op.text += static_cast<char16_t>(text[i]);
  op.origin = *origin;
  op.alignment = alignment;
  op.truncation = truncation;
  op.truncation_width = truncation_width;
  // The size is taken from the font now because shown_text() and svg() work from the operation
  // alone, without access to the font.
  op.font_size = f->size;
  ops_.push_back(op);
  return kSPNoError;
}

std::string DrawbotRecorder::svg(const std::vector<DrawOp>& ops, const PF_Rect& view) {
  const int w = view.right - view.left;
  const int h = view.bottom - view.top;
  std::ostringstream out;
  // The picture is drawn at four times the panel's size while the viewBox keeps panel coordinates,
  // so operations need no shifting. A view of 166 x 40 becomes an image of 664 x 160.
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w * 4 << "\" height=\"" << h * 4
      << "\" viewBox=\"" << view.left << " " << view.top << " " << w << " " << h << "\">\n";
  // The effect panel's background behind the rows.
  out << "  <rect x=\"" << view.left << "\" y=\"" << view.top << "\" width=\"" << w
      << "\" height=\"" << h << "\" fill=\"#262626\"/>\n";
  // SVG paints in document order, so keeping the recorded order lets later operations cover
  // earlier ones as they did in the panel.
  for (const DrawOp& op : ops) {
    switch (op.kind) {
      case DrawOp::Kind::Fill:
        out << "  <path d=\"" << svg_path(op.path) << "\" fill=\"" << svg_color(op.color)
            << "\" fill-rule=\"" << (op.fill_type == kDRAWBOT_FillType_EvenOdd ? "evenodd" : "nonzero")
            << "\"/>\n";
        break;
      case DrawOp::Kind::Stroke:
        out << "  <path d=\"" << svg_path(op.path) << "\" fill=\"none\" stroke=\""
            << svg_color(op.color) << "\" stroke-width=\"" << num(op.pen_width) << "\"/>\n";
        break;
      case DrawOp::Kind::Text: {
        // The recorded origin is the start, middle or end of the text depending on its alignment,
        // and the SVG anchor has the same three cases. Any other alignment falls back to the
        // start.
        const char* anchor = op.alignment == kDRAWBOT_TextAlignment_Center
                                 ? "middle"
                                 : (op.alignment == kDRAWBOT_TextAlignment_Right ? "end" : "start");
        out << "  <text x=\"" << num(op.origin.x) << "\" y=\"" << num(op.origin.y)
            << "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"" << num(op.font_size)
            << "\" fill=\"" << svg_color(op.color) << "\" text-anchor=\"" << anchor << "\">"
            << xml_escape(utf8(shown_text(op))) << "</text>\n";
        break;
      }
    }
  }
  out << "</svg>\n";
  return out.str();
}

namespace {

DrawbotRecorder& recorder() { return Host::current().drawbot(); }

// --- PF Effect Custom UI Suite 1 ---

PF_Err get_drawing_reference(PF_ContextH context, DRAWBOT_DrawRef* out) {
  Host& host = Host::current();
  // A non-zero code from the fault gate ends the call before it is logged or reaches the recorder.
  // The other suite functions follow the same order.
  if (const PF_Err err = host.faults().enter("PF_GetDrawingReference")) return err;
  recorder().record("PF_GetDrawingReference", pointer_text(context));
  return recorder().get_reference(context, out);
}

// The suite tables are filled by position, so the functions must stand in the order of the
// struct's members.
const PF_EffectCustomUISuite1 kCustomUISuite = {get_drawing_reference};

// --- DRAWBOT Draw Suite 1 ---

SPErr get_supplier(DRAWBOT_DrawRef ref, DRAWBOT_SupplierRef* out) {
  if (const SPErr err = Host::current().faults().enter("DRAWBOT_GetSupplier")) return err;
  recorder().record("GetSupplier", pointer_text(ref));
  return recorder().get_supplier(ref, out);
}

SPErr get_surface(DRAWBOT_DrawRef ref, DRAWBOT_SurfaceRef* out) {
  if (const SPErr err = Host::current().faults().enter("DRAWBOT_GetSurface")) return err;
  recorder().record("GetSurface", pointer_text(ref));
  return recorder().get_surface(ref, out);
}

const DRAWBOT_DrawbotSuite1 kDrawSuite = {get_supplier, get_surface};

// --- DRAWBOT Supplier Suite 1 ---

using Kind = DrawbotRecorder::Object::Kind;

SPErr new_pen(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, float size,
              DRAWBOT_PenRef* out) {
  Host& host = Host::current();
  if (const SPErr err = host.faults().enter("DRAWBOT_NewPen")) return err;
  recorder().record("NewPen", color_text(color) + " " + num(size));
  // make() serves four reference types through one untyped output, hence the cast; it stores the
  // object's address there or null when it rejects the request.
  return recorder().make(host, supplier, static_cast<int>(Kind::Pen), color, size,
                         reinterpret_cast<void**>(out));
}

SPErr new_brush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* out) {
  Host& host = Host::current();
  if (const SPErr err = host.faults().enter("DRAWBOT_NewBrush")) return err;
  recorder().record("NewBrush", color_text(color));
  return recorder().make(host, supplier, static_cast<int>(Kind::Brush), color, 0.0f,
                         reinterpret_cast<void**>(out));
}

SPErr new_default_font(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* out) {
  Host& host = Host::current();
  if (const SPErr err = host.faults().enter("DRAWBOT_NewDefaultFont")) return err;
  recorder().record("NewDefaultFont", num(size));
  return recorder().make(host, supplier, static_cast<int>(Kind::Font), nullptr, size,
                         reinterpret_cast<void**>(out));
}

SPErr new_path(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* out) {
  Host& host = Host::current();
  if (const SPErr err = host.faults().enter("DRAWBOT_NewPath")) return err;
  recorder().record("NewPath", "");
  return recorder().make(host, supplier, static_cast<int>(Kind::Path), nullptr, 0.0f,
                         reinterpret_cast<void**>(out));
}

SPErr get_default_font_size(DRAWBOT_SupplierRef supplier, float* out) {
  if (const SPErr err = Host::current().faults().enter("DRAWBOT_GetDefaultFontSize")) return err;
  recorder().record("GetDefaultFontSize", "");
  return recorder().default_font_size(supplier, out);
}

SPErr release_object(DRAWBOT_ObjectRef ref) {
  Host& host = Host::current();
  if (const SPErr err = host.faults().enter("DRAWBOT_ReleaseObject")) return err;
  recorder().record("ReleaseObject", pointer_text(ref));
  return recorder().release(host, ref);
}

const DRAWBOT_SupplierSuite1 kSupplierSuite = {new_pen,  new_brush,             new_default_font,
                                               new_path, get_default_font_size, release_object};

// --- DRAWBOT Surface Suite 2 ---

SPErr fill_path(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                DRAWBOT_FillType fill_type) {
  if (const SPErr err = Host::current().faults().enter("DRAWBOT_FillPath")) return err;
  recorder().record("FillPath", std::to_string(fill_type));
  return recorder().fill_or_stroke(surface, brush, path, true, fill_type);
}

SPErr stroke_path(DRAWBOT_SurfaceRef surface, DRAWBOT_PenRef pen, DRAWBOT_PathRef path) {
  if (const SPErr err = Host::current().faults().enter("DRAWBOT_StrokePath")) return err;
  recorder().record("StrokePath", "");
  // Strokes have no fill rule; the 0 only fills the parameter, and svg() does not read it for a
  // stroke.
  return recorder().fill_or_stroke(surface, pen, path, false, 0);
}

SPErr draw_string(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                  const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                  DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                  float truncation_width) {
  if (const SPErr err = Host::current().faults().enter("DRAWBOT_DrawString")) return err;
  // The origin may be null at this point, because the recorder rejects it only after the call has
  // been logged.
  recorder().record("DrawString", (origin != nullptr ? num(origin->x) + " " + num(origin->y) : "null") +
                                      " " + std::to_string(alignment) + " " +
                                      std::to_string(truncation) + " " + num(truncation_width));
  return recorder().draw_string(surface, brush, font, text, origin, alignment, truncation,
                                truncation_width);
}

const DRAWBOT_SurfaceSuite2 kSurfaceSuite = {fill_path, stroke_path, draw_string};

// --- DRAWBOT Path Suite 1 ---

SPErr path_call(const char* fault_name, const char* function, DRAWBOT_PathRef path, DrawPathOp op,
                const std::string& args) {
  // Faults are looked up under the prefixed name and calls are logged under the short one, which
  // is why both names are passed.
  if (const SPErr err = Host::current().faults().enter(fault_name)) return err;
  recorder().record(function, args);
  return recorder().path_op(path, op);
}

SPErr move_to(DRAWBOT_PathRef path, float x, float y) {
  // Only the first point is given; the remaining ones are value-initialised and svg_path() does
  // not read them for a move or a line.
  return path_call("DRAWBOT_MoveTo", "MoveTo", path, DrawPathOp{DrawPathOp::Kind::Move, {{x, y}}},
                   num(x) + " " + num(y));
}

SPErr line_to(DRAWBOT_PathRef path, float x, float y) {
  return path_call("DRAWBOT_LineTo", "LineTo", path, DrawPathOp{DrawPathOp::Kind::Line, {{x, y}}},
                   num(x) + " " + num(y));
}

SPErr bezier_to(DRAWBOT_PathRef path, const DRAWBOT_PointF32* p1, const DRAWBOT_PointF32* p2,
                const DRAWBOT_PointF32* p3) {
  // The points are dereferenced to build the operation and its log text, so null has to be caught
  // before path_call(). Such a call therefore passes no fault gate and leaves no log entry.
  if (p1 == nullptr || p2 == nullptr || p3 == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return path_call("DRAWBOT_BezierTo", "BezierTo", path,
                   DrawPathOp{DrawPathOp::Kind::Bezier, {*p1, *p2, *p3}},
                   num(p1->x) + " " + num(p1->y) + " " + num(p2->x) + " " + num(p2->y) + " " +
                       num(p3->x) + " " + num(p3->y));
}

SPErr close_path(DRAWBOT_PathRef path) {
  return path_call("DRAWBOT_Close", "Close", path, DrawPathOp{DrawPathOp::Kind::Close, {}}, "");
}

const DRAWBOT_PathSuite1 kPathSuite = {move_to, line_to, bezier_to, close_path};

}  // namespace

// Registers the five tables with the host. They have static storage, so the pointers given here
// stay valid for as long as the program runs.
void install_drawbot_suites(Host& host) {
  host.serve(&kCustomUISuite);
  host.serve(&kDrawSuite);
  host.serve(&kSupplierSuite);
  host.serve(&kSurfaceSuite);
  host.serve(&kPathSuite);
}

}  // namespace nbth
