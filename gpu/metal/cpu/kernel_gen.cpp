// kernel_gen METAL_FILE OUT_CPP TAG SYMBOL
//
// Build-time tool of the CPU Metal device. Writes a C++ unit that compiles METAL_FILE (a Metal
// source text) as C++ against the stand-in standard library, inside a namespace of its own, and
// defines `extern const mtl_cpu::CompiledLibrary SYMBOL`: the exact text of the file, and for every
// `kernel void NAME(...)` in it a function that calls the kernel for one thread of a dispatch with
// each argument taken from the slot its [[buffer(n)]] attribute names and the thread's grid
// position for [[thread_position_in_grid]]. The argument types are copied from the signature, so
// the C++ compiler checks that the slots are used as the kernel declares them.
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/metal/cpu/tool_files.h"

namespace {

struct Param {
  std::string type;  // the declaration without its name and attributes
  int slot = -1;     // buffer slot, or -1 for the grid position
};

struct Kernel {
  std::string name;
  std::vector<Param> params;
};

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "kernel_gen: " << why << "\n";
  std::exit(1);
}

// The text with comments replaced by blanks (string literals do not occur in kernel signatures).
std::string without_comments(const std::string& s) {
  std::string out = s;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '/' && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out[i] == '/' && out[i + 1] == '*') {
      std::size_t end = out.find("*/", i + 2);
      if (end == std::string::npos) fail("unterminated comment");
      for (std::size_t j = i; j < end + 2; ++j) {
        if (out[j] != '\n') out[j] = ' ';
      }
      i = end + 1;
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `word` stands at `at` as a whole word.
bool word_at(const std::string& s, std::size_t at, const std::string& word) {
  if (s.compare(at, word.size(), word) != 0) return false;
  if (at > 0 && is_ident(s[at - 1])) return false;
  const std::size_t end = at + word.size();
  return end >= s.size() || !is_ident(s[end]);
}

Param parse_param(const std::string& text, const std::string& kernel) {
  const std::size_t open = text.find("[[");
  const std::size_t close = text.find("]]");
  if (open == std::string::npos || close == std::string::npos || close < open) {
    fail(kernel + ": argument without a slot attribute: " + trim(text));
  }
  const std::string attr = trim(text.substr(open + 2, close - open - 2));
  std::string decl = trim(text.substr(0, open));
  // Drop the name: the last identifier of the declaration.
  std::size_t end = decl.size();
  std::size_t start = end;
  while (start > 0 && is_ident(decl[start - 1])) --start;
  if (start == end) fail(kernel + ": unnamed argument: " + trim(text));
  Param p;
  p.type = trim(decl.substr(0, start));
  if (attr == "thread_position_in_grid") {
    p.slot = -1;
  } else if (attr.compare(0, 7, "buffer(") == 0 && attr.back() == ')') {
    p.slot = std::stoi(attr.substr(7, attr.size() - 8));
    if (p.slot < 0 || p.slot > 30) fail(kernel + ": slot out of range: " + attr);
  } else {
    fail(kernel + ": attribute the CPU device does not know: " + attr);
  }
  return p;
}

std::vector<Kernel> find_kernels(const std::string& text) {
  const std::string s = without_comments(text);
  std::vector<Kernel> kernels;
  for (std::size_t at = s.find("kernel"); at != std::string::npos; at = s.find("kernel", at + 1)) {
    if (!word_at(s, at, "kernel")) continue;
    // Skip preprocessor lines.
    std::size_t line = s.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    if (trim(s.substr(line, at - line)).rfind('#', 0) == 0) continue;
    std::size_t i = at + 6;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (!word_at(s, i, "void")) continue;
    i += 4;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t name_end = i;
    while (name_end < s.size() && is_ident(s[name_end])) ++name_end;
    Kernel k;
    k.name = s.substr(i, name_end - i);
    i = name_end;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (k.name.empty() || i >= s.size() || s[i] != '(') fail("cannot read the kernel near: " + s.substr(at, 60));
    int depth = 0;
    std::string current;
    for (++i; i < s.size(); ++i) {
      const char c = s[i];
      if (depth == 0 && (c == ',' || c == ')')) {
        if (!trim(current).empty()) k.params.push_back(parse_param(current, k.name));
        current.clear();
        if (c == ')') break;
        continue;
      }
      if (c == '(' || c == '[' || c == '<') ++depth;
      if (c == ')' || c == ']' || c == '>') --depth;
      current += c;
    }
    kernels.push_back(std::move(k));
  }
  return kernels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: kernel_gen METAL_FILE OUT_CPP TAG SYMBOL");
  const std::string in_path = argv[1], out_path = argv[2], tag = argv[3], symbol = argv[4];
  std::string text;
  if (!mtl_cpu_tools::read_file(in_path, text)) fail("cannot read " + in_path);
  if (text.find(")NBMTL\"") != std::string::npos) fail("the text holds the delimiter )NBMTL\"");

  const std::vector<Kernel> kernels = find_kernels(text);
  if (kernels.empty()) fail(in_path + " holds no kernel");

  const std::string ns = "nb_metal_library_" + symbol;
  std::ostringstream o;
  o << "// Generated by kernel_gen from " << in_path << ". Do not edit.\n";
  o << "#include \"gpu/metal/cpu/kernel_library.h\"\n";
  o << "#include <metal_stdlib>\n\n";
  o << "namespace " << ns << " {\n";
  o << "#include \"" << in_path << "\"\n\n";
  o << "namespace {\n";
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    const Kernel& kn = kernels[k];
    o << "void run_" << k << "(const mtl_cpu::Binding* slots, unsigned x, unsigned y) {\n";
    o << "  (void)slots;\n  (void)x;\n  (void)y;\n";
    o << "  " << kn.name << "(";
    for (std::size_t p = 0; p < kn.params.size(); ++p) {
      const Param& pa = kn.params[p];
      if (p > 0) o << ",";
      o << "\n      ";
      if (pa.slot < 0) {
        if (pa.type == "uint2") {
          o << "uint2(x, y)";
        } else if (pa.type == "uint") {
          o << "x";
        } else {
          fail(kn.name + ": grid position of type " + pa.type);
        }
      } else {
        o << "mtl_cpu::slot_arg<" << pa.type << ">(slots[" << pa.slot << "])";
      }
    }
    o << ");\n}\n\n";
  }
  o << "}  // namespace\n\n";
  o << "const mtl_cpu::KernelEntry kernels[] = {\n";
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    const Kernel& kn = kernels[k];
    unsigned mask = 0;
    std::vector<std::string> lengths(31, "0");
    for (const Param& pa : kn.params) {
      if (pa.slot < 0) continue;
      if (mask >> pa.slot & 1u) fail(kn.name + ": slot " + std::to_string(pa.slot) + " named twice");
      mask |= 1u << pa.slot;
      lengths[pa.slot] = "mtl_cpu::slot_min_length<" + pa.type + ">()";
    }
    o << "    {\"" << kn.name << "\", run_" << k << ", " << mask << "u, {";
    for (std::size_t i = 0; i < lengths.size(); ++i) o << (i ? ", " : "") << lengths[i];
    o << "}},\n";
  }
  o << "};\n\n";
  o << "const char source[] = R\"NBMTL(" << text << ")NBMTL\";\n";
  o << "}  // namespace " << ns << "\n\n";
  o << "extern const mtl_cpu::CompiledLibrary " << symbol << ";\n";
  o << "const mtl_cpu::CompiledLibrary " << symbol << " = {\"" << tag << "\", " << ns << "::source, " << ns
    << "::kernels, " << kernels.size() << "};\n";

  if (!mtl_cpu_tools::write_if_changed(out_path, o.str())) fail("cannot write " + out_path);
  return 0;
}
