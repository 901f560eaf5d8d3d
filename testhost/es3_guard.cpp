/*
 * Breaks a program text into tokens and walks them with a stack of open brackets, collecting one
 * message per construct that ES3 does not have. Control starts in es3_syntax_problems: Scanner
 * runs to the end of the text first, then Checker goes over the finished token vector. Scanner
 * reports what is visible in the raw characters (template strings, unterminated literals and
 * comments), while Checker judges names, punctuators and bracket contexts from neighbouring
 * tokens. Both write messages that start with "line N: ", and the final merge parses N back out of
 * them, so that prefix is a shared format.
 */
#include "testhost/es3_guard.h"

#include <cstring>
#include <set>

namespace nbth {
namespace {

// Keywords are scanned as Name too; is_name and the two keyword sets tell them from identifiers.
enum class Kind { Name, Number, String, Regex, Template, Punct };

struct Token {
  Kind kind;
  std::string text;  // names and punctuators; empty for literals
  // The line the token starts on, so a string continued over several lines counts as being on its
  // first.
  int line;
};

// ES3 keywords and literals, then ES3's future reserved words. None of them may be a property
// name after a dot or an object-literal key; the future reserved words may not be identifiers.
const std::set<std::string>& es3_keywords() {
  // Built on the first call and kept, as the sets are looked up for nearly each name in a program.
  static const std::set<std::string> words = {
      "break",  "case", "catch", "continue", "default", "delete", "do",     "else",
      "finally", "for", "function", "if",    "in",      "instanceof", "new", "return",
      "switch", "this", "throw", "try",      "typeof",  "var",    "void",   "while",
      "with",   "null", "true",  "false"};
  return words;
}

const std::set<std::string>& es3_future_reserved() {
  static const std::set<std::string> words = {
      "abstract", "boolean",   "byte",    "char",      "class",        "const",     "debugger",
      "double",   "enum",      "export",  "extends",   "final",        "float",     "goto",
      "implements", "import",  "int",     "interface", "long",         "native",    "package",
      "private",  "protected", "public",  "short",     "static",       "super",     "synchronized",
      "throws",   "transient", "volatile"};
  return words;
}

// For property positions, where both lists are barred. In identifier position name() looks at the
// future list alone, because `return` or `if` there is ordinary syntax.
bool is_reserved(const std::string& word) {
  return es3_keywords().count(word) != 0 || es3_future_reserved().count(word) != 0;
}

// Accepts null so that callers can hand over prev() or at() results at either end of the program
// without checking them.
bool is_punct(const Token* t, const char* text) {
  return t != nullptr && t->kind == Kind::Punct && t->text == text;
}

bool is_name(const Token* t, const char* text) {
  return t != nullptr && t->kind == Kind::Name && t->text == text;
}

// Whether a `/` after this token starts a regular expression (rather than dividing). After `}` we
// guess a block ended and a statement starts, the more common case in program texts.
bool regex_may_follow(const Token* prev) {
  // At the start of the text there is no value to divide.
  if (prev == nullptr) return true;
  switch (prev->kind) {
    case Kind::Number:
    case Kind::String:
    case Kind::Regex:
    case Kind::Template:
      return false;
    case Kind::Name: {
      // These keywords are followed by an expression, so `return /x/` holds a regular expression;
      // after another name, as in `a / b`, the slash divides.
      static const std::set<std::string> before_expression = {
          "return", "typeof", "instanceof", "in", "new", "delete", "void", "throw", "case",
          "do", "else"};
      return before_expression.count(prev->text) != 0;
    }
    case Kind::Punct:
      // These four end a value, as in `(a + b) / 2` or `i++ / 2`. After other punctuators, such as
      // `=` or `(`, an operand must come.
      return prev->text != ")" && prev->text != "]" && prev->text != "++" && prev->text != "--";
  }
  return true;
}

bool is_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
         c == '\\' || c >= 0x80;
}

bool is_ident_part(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Single use: position and line start at the beginning of the text and are not reset. It keeps
// references to the text and the problem list, so both must outlive it.
class Scanner {
 public:
  Scanner(const std::string& src, std::vector<std::string>& problems)
      : s_(src), problems_(problems) {}

  // Each branch must move i_ forward, or the loop would not end. The order of the branches
  // matters: a dot followed by a digit is tried as a number before punctuators, so `.5` is one
  // token.
  std::vector<Token> tokens() {
    std::vector<Token> out;
    while (skip_space_and_comments()) {
      // Points into `out`, so it is valid only until the push_back at the end of this round.
      const Token* prev = out.empty() ? nullptr : &out.back();
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      const int line = line_;
      if (c == '"' || c == '\'') {
        string_literal(static_cast<char>(c));
        out.push_back({Kind::String, "", line});
      } else if (c == '`') {
        template_literal();
        out.push_back({Kind::Template, "", line});
      } else if (is_digit(static_cast<char>(c)) ||
                 (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) {
        number();
        out.push_back({Kind::Number, "", line});
      } else if (is_ident_start(c)) {
        const std::size_t start = i_;
        while (i_ < s_.size()) {
          if (s_[i_] == '\\') {
            i_ += 2;  // \uXXXX: the rest are hex digits, identifier parts
          } else if (is_ident_part(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
          } else {
            break;
          }
        }
        // A backslash as the last character moves i_ one past the end: for the three characters
        // `ab\` it goes from 2 to 4 and is brought back to 3.
        if (i_ > s_.size()) i_ = s_.size();
        out.push_back({Kind::Name, s_.substr(start, i_ - start), line});
      } else if (c == '/' && regex_may_follow(prev)) {
        // Comments were skipped before the dispatch, so a slash seen here can no longer open one.
        regex_literal();
        out.push_back({Kind::Regex, "", line});
      } else {
        out.push_back({Kind::Punct, punctuator(), line});
      }
    }
    return out;
  }

 private:
  void report(int line, const std::string& what) {
    // es3_syntax_problems reads the number back from offset 5, so the "line " prefix has to stay
    // as it is.
    problems_.push_back("line " + std::to_string(line) + ": " + what);
  }

  // Consumes a line terminator at i_ if there is one (counting it) and says whether it did.
  bool newline() {
    // Needs i_ to be inside the text; the callers test that first.
    if (s_[i_] == '\n') {
      ++i_;
      ++line_;
      return true;
    }
    if (s_[i_] == '\r') {
      ++i_;
      // CR LF is one line end, so the line count goes up by one for the pair.
      if (i_ < s_.size() && s_[i_] == '\n') ++i_;
      ++line_;
      return true;
    }
    // U+2028 and U+2029 in UTF-8.
    if (s_.compare(i_, 3, "\xE2\x80\xA8") == 0 || s_.compare(i_, 3, "\xE2\x80\xA9") == 0) {
      i_ += 3;
      ++line_;
      return true;
    }
    return false;
  }

  bool at_newline() const {
    // Looks without consuming. Loops that stop here leave the line end in place, and newline()
    // counts it when scanning goes on.
    return s_[i_] == '\n' || s_[i_] == '\r' || s_.compare(i_, 3, "\xE2\x80\xA8") == 0 ||
           s_.compare(i_, 3, "\xE2\x80\xA9") == 0;
  }

  // Skips white space and comments; false at the end of the text.
  bool skip_space_and_comments() {
    while (i_ < s_.size()) {
      if (newline()) continue;
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
        ++i_;
      } else if (s_.compare(i_, 3, "\xC2\xA0") == 0 || s_.compare(i_, 3, "\xEF\xBB\xBF") == 0) {
        i_ += (s_[i_] == '\xC2') ? 2 : 3;  // no-break space, byte order mark
      } else if (s_.compare(i_, 2, "//") == 0) {
        while (i_ < s_.size() && !at_newline()) ++i_;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        // Kept because newline() moves line_ on inside the comment, and the message should name
        // the line it was opened on.
        const int line = line_;
        i_ += 2;
        while (i_ < s_.size() && s_.compare(i_, 2, "*/") != 0) {
          // Line ends go through newline() so that tokens after a multi-line comment still get the
          // right line.
          if (!newline()) ++i_;
        }
        if (i_ >= s_.size()) {
          report(line, "unterminated comment");
          // Ends the token loop; the tokens found before the comment are still checked.
          return false;
        }
        i_ += 2;
      } else {
        return true;
      }
    }
    return false;
  }

  // Starts on the opening quote. When the line ends first, it stops before the line end and
  // reports, so the rest of the program is still scanned.
  void string_literal(char quote) {
    const int line = line_;
    ++i_;
    while (i_ < s_.size()) {
      if (s_[i_] == '\\') {
        // The character after a backslash is skipped unseen, so the inner quote of 'a\'b' does not
        // close the string.
        ++i_;
        if (i_ < s_.size() && !newline()) ++i_;  // an escaped line end continues the string
      } else if (s_[i_] == quote) {
        ++i_;
        return;
      } else if (at_newline()) {
        break;
      } else {
        ++i_;
      }
    }
    report(line, "unterminated string literal");
  }

  void template_literal() {
    const int line = line_;
    // Reported before scanning, so a well-formed template string counts as a problem as well.
    report(line, "template string (`)");
    ++i_;
    int depth = 0;  // inside ${ ... }
    while (i_ < s_.size()) {
      if (newline()) continue;
      const char c = s_[i_];
      if (c == '\\') {
        i_ += 2;
      } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
        ++depth;
        i_ += 2;
      } else if (c == '}' && depth > 0) {
        --depth;
        ++i_;
      } else if (c == '`' && depth == 0) {
        // A backtick closes the template at depth 0 only. In `a${`b`}c` the depth is 1 at both
        // inner backticks, the brace brings it back to 0, and the last backtick ends the literal.
        ++i_;
        return;
      } else {
        ++i_;
      }
    }
    // An escape at the very end can leave i_ one past the text, so it is set back to the end.
    i_ = s_.size();
    report(line, "unterminated template string");
  }

  void regex_literal() {
    const int line = line_;
    ++i_;
    // Inside [...] a slash is an ordinary character. For /[/]/g the bracket sets this, the inner
    // slash is passed over, `]` clears it, and the next slash ends the body before the flag g.
    bool in_class = false;
    while (i_ < s_.size() && !at_newline()) {
      const char c = s_[i_];
      if (c == '\\') {
        ++i_;
        // A backslash does not carry a regular expression over a line end; the loop stops there
        // and the literal is reported.
        if (i_ < s_.size() && !at_newline()) ++i_;
      } else if (c == '[') {
        in_class = true;
        ++i_;
      } else if (c == ']') {
        in_class = false;
        ++i_;
      } else if (c == '/' && !in_class) {
        ++i_;
        while (i_ < s_.size() && is_ident_part(static_cast<unsigned char>(s_[i_]))) ++i_;
        return;
      } else {
        ++i_;
      }
    }
    report(line, "unterminated regular expression");
  }

  // Finds where a number ends without judging it. `1.5e-3` is read as 1, the dot, 5, then `e-`,
  // and the last loop takes the 3; `0x1F` skips `0x` and leaves `1F` to that loop.
  void number() {
    auto digits = [this] {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    };
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
    } else {
      digits();
      if (i_ < s_.size() && s_[i_] == '.') {
        ++i_;
        digits();
      }
      if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        ++i_;
        // The sign has to be taken here, as it is no identifier part: otherwise `1e-3` would fall
        // into three tokens.
        if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      }
    }
    // Hex digits, exponent digits, and whatever letters follow (an error either way).
    while (i_ < s_.size() && is_ident_part(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  std::string punctuator() {
    // The first match wins, so a longer punctuator must stand before those it begins with: with
    // `>>` ahead of `>>>=`, the latter would be split.
    static const char* const kPunctuators[] = {
        ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "=>", "==", "!=", "<=", ">=",
        "&&",   "||",  "++",  "--",  "+=",  "-=",  "*=",  "/=",  "%=", "&=", "|=", "^=", "<<",
        ">>",   "**"};
    for (const char* p : kPunctuators) {
      const std::size_t n = std::strlen(p);
      if (s_.compare(i_, n, p) == 0) {
        i_ += n;
        return p;
      }
    }
    // Any byte not handled elsewhere becomes a token of its own, which also guarantees that the
    // scan moves on.
    return std::string(1, s_[i_++]);
  }

  const std::string& s_;
  std::vector<std::string>& problems_;
  std::size_t i_ = 0;
  int line_ = 1;
};

// What an open bracket is.
enum class Context { Paren, ForHead, Params, ArrayLiteral, Index, ObjectLiteral, Block };

// An entry of the checker's bracket stack. Flags belong to one bracket, so a `?` inside
// parentheses is paired with a `:` inside the same parentheses.
struct Open {
  Context kind;
  int pending_ternaries = 0;  // `?` still waiting for their `:`
  bool expect_key = false;    // object literal: the next token is a property key
  bool for_semicolon = false;  // for head: a `;` was seen (not a for-in/for-of head)
};

// The token kinds that can be a property key. key() uses it to tell `{get x() {}}` from `{get:
// 1}`, where a colon follows.
bool is_name_like(const Token* t) {
  return t != nullptr &&
         (t->kind == Kind::Name || t->kind == Kind::String || t->kind == Kind::Number);
}

// Makes one pass, looking at most two tokens ahead or back, with no syntax tree. Brackets are not
// matched by kind: a closing one just removes the innermost entry.
class Checker {
 public:
  Checker(const std::vector<Token>& tokens, std::vector<std::string>& problems)
      : t_(tokens), problems_(problems) {}

  void run() {
    for (i_ = 0; i_ < t_.size(); ++i_) {
      if (!stack_.empty() && stack_.back().kind == Context::ObjectLiteral &&
          stack_.back().expect_key) {
        // Cleared before the token is looked at, so just the first token after `{` or `,` is taken
        // as a key.
        stack_.back().expect_key = false;
        // False means the token still needs the general step, for example a `}` that has to close
        // the object.
        if (key()) continue;
      }
      step();
    }
  }

 private:
  const Token* at(std::size_t i) const { return i < t_.size() ? &t_[i] : nullptr; }
  const Token* prev() const { return i_ > 0 ? &t_[i_ - 1] : nullptr; }

  void report(int line, const std::string& what) {
    problems_.push_back("line " + std::to_string(line) + ": " + what);
  }

  // A token in an object literal's key position; true when it was handled here in full.
  bool key() {
    const Token& t = t_[i_];
    const Token* next = at(i_ + 1);
    if (t.kind == Kind::Punct) {
      // The comma of `{a: 1,}` makes the checker expect a key and `}` comes instead. An empty `{}`
      // also arrives here, but with `{` before it, so it passes.
      if (t.text == "}" && is_punct(prev(), ",")) {
        report(prev()->line, "trailing comma in object literal");
      } else if (t.text == "[") {
        report(t.line, "computed key in object literal");
      }
      return false;  // brackets and `...` go on to the general step
    }
    // An accessor needs three things in a row: get or set, a key, and `(`. `{get: 1}` and `{get()
    // {}}` fail this test and go on as ordinary keys.
    if ((t.text == "get" || t.text == "set") && t.kind == Kind::Name && is_name_like(next) &&
        is_punct(at(i_ + 2), "(")) {
      report(t.line, t.text == "get" ? "getter in object literal" : "setter in object literal");
      ++i_;  // the accessor's name; the parameter list and body follow as usual
      return true;
    }
    // Quoted keys are String tokens, so `{'class': 1}` passes.
    if (t.kind == Kind::Name && is_reserved(t.text)) {
      report(t.line, "reserved word '" + t.text + "' as an object-literal key");
    }
    if (is_punct(next, "(")) {
      report(t.line, "method in object literal");
    } else if (t.kind == Kind::Name && (is_punct(next, ",") || is_punct(next, "}"))) {
      // A key directly followed by `,` or `}` has no value, as both names in `{a, b}`.
      report(t.line, "shorthand property in object literal");
    }
    return true;
  }

  // Whether a `{` here opens an object literal rather than a block.
  bool object_literal_follows() const {
    const Token* p = prev();
    if (p == nullptr) return false;
    if (p->kind == Kind::Punct) {
      if (p->text == ":") {
        // After a colon three cases are possible: the second branch of a ternary and the value of
        // a property take an object, while a label or `case 1:` is followed by a block.
        if (last_colon_was_ternary_) return true;
        return !stack_.empty() && stack_.back().kind == Context::ObjectLiteral;
      }
      // After `=`, `(`, `,` or `[` a value is expected. After `)` the brace is a body, as in `if
      // (x) {`.
      return p->text != ";" && p->text != "{" && p->text != "}" && p->text != ")" &&
             p->text != "=>";
    }
    if (p->kind == Kind::Name) {
      // `return {` gives an object, whereas these four keywords introduce a block.
      return p->text != "else" && p->text != "do" && p->text != "try" && p->text != "finally";
    }
    return false;
  }

  void push(Context kind) {
    Open open;
    open.kind = kind;
    open.expect_key = kind == Context::ObjectLiteral;
    stack_.push_back(open);
  }

  void pop() {
    // A closing bracket with nothing open is ignored.
    if (!stack_.empty()) stack_.pop_back();
  }

  void step() {
    const Token& t = t_[i_];
    const Token* p = prev();
    const Token* next = at(i_ + 1);
    Open* top = stack_.empty() ? nullptr : &stack_.back();
    const bool colon_was_ternary = last_colon_was_ternary_;
    // The flag describes the previous token alone, so it is cleared for each new token; the saved
    // copy serves the `{` case below.
    last_colon_was_ternary_ = false;
    switch (t.kind) {
      case Kind::Template:  // reported by the scanner
      case Kind::Number:
      case Kind::String:
      case Kind::Regex:
        return;
      case Kind::Name:
        name(t, p, next, top);
        return;
      case Kind::Punct:
        break;
    }
    const std::string& s = t.text;
    if (s == "=>") {
      report(t.line, "arrow function (=>)");
    } else if (s == "**" || s == "**=") {
      report(t.line, "exponent operator (**)");
    } else if (s == "...") {
      report(t.line, "spread or rest (...)");
    } else if (s == "(") {
      // Covers `function (` and `function f(`, where the keyword is one or two tokens back.
      const bool params = is_name(p, "function") ||
                          (p != nullptr && p->kind == Kind::Name && i_ >= 2 &&
                           is_name(&t_[i_ - 2], "function"));
      push(params ? Context::Params : is_name(p, "for") ? Context::ForHead : Context::Paren);
    } else if (s == ")") {
      pop();
    } else if (s == "[") {
      // The slash rule fits here too: where a value has just ended, as in `a[0]`, this is an
      // index, otherwise it opens an array literal.
      push(regex_may_follow(p) ? Context::ArrayLiteral : Context::Index);
    } else if (s == "]") {
      if (top != nullptr && top->kind == Context::ArrayLiteral && is_punct(p, ",")) {
        report(p->line, "trailing comma in array literal");
      }
      pop();
    } else if (s == "{") {
      // Put back for the length of the call, because object_literal_follows reads the member to
      // recognise `c ? 1 : {b: 2}`.
      last_colon_was_ternary_ = colon_was_ternary;
      const bool object = object_literal_follows();
      last_colon_was_ternary_ = false;
      push(object ? Context::ObjectLiteral : Context::Block);
    } else if (s == "}") {
      pop();
    } else if (s == ",") {
      // A comma inside a nested bracket has another top entry, so in `{a: f(1, 2), b: 3}` the
      // second comma alone announces a key.
      if (top != nullptr && top->kind == Context::ObjectLiteral) top->expect_key = true;
    } else if (s == "?") {
      if (top != nullptr) ++top->pending_ternaries;
    } else if (s == ":") {
      if (top != nullptr && top->pending_ternaries > 0) {
        // With a `?` still open in this bracket the colon is taken as its partner; without one it
        // belongs to a key, a label or a case.
        --top->pending_ternaries;
        last_colon_was_ternary_ = true;
      }
    } else if (s == ";") {
      if (top != nullptr && top->kind == Context::ForHead) top->for_semicolon = true;
    } else if (s == "=") {
      if (top != nullptr && top->kind == Context::Params) {
        report(t.line, "default parameter value");
      }
    }
  }

  void name(const Token& t, const Token* p, const Token* next, const Open* top) {
    if (is_punct(p, ".")) {
      if (is_reserved(t.text)) {
        report(t.line, "reserved word '" + t.text + "' as a property name after a dot");
      }
      // After a dot a name such as `let` or `of` is a plain property, so the checks below do not
      // apply.
      return;
    }
    // const is in the future reserved list as well; testing it first gives it a message of its
    // own.
    if (t.text == "const") {
      report(t.line, "const declaration");
    } else if (es3_future_reserved().count(t.text) != 0) {
      report(t.line, "reserved word '" + t.text + "' as an identifier");
    } else if (t.text == "let" && next != nullptr &&
               ((next->kind == Kind::Name && next->text != "in" && next->text != "instanceof") ||
                is_punct(next, "[") || is_punct(next, "{"))) {
      // ES3 allows `let` as an identifier, so it is reported only when the next token could start
      // a declared name or pattern: `let x` is, `let = 1` is not.
      report(t.line, "let declaration");
    } else if (t.text == "of" && top != nullptr && top->kind == Context::ForHead &&
               !top->for_semicolon && p != nullptr &&
               ((p->kind == Kind::Name && !is_reserved(p->text)) || is_punct(p, "]") ||
                is_punct(p, "}"))) {
      // `of` is also a legal ES3 name. It counts as the loop keyword when a loop target stands
      // before it, as in `for (var x of xs)`, and no `;` has come in this head.
      report(t.line, "for-of loop");
    }
  }

  const std::vector<Token>& t_;
  std::vector<std::string>& problems_;
  // Innermost bracket last; empty at the top level of the program.
  std::vector<Open> stack_;
  std::size_t i_ = 0;
  bool last_colon_was_ternary_ = false;
};

}  // namespace

std::vector<std::string> es3_syntax_problems(const std::string& program) {
  std::vector<std::string> problems;
  const std::vector<Token> tokens = Scanner(program, problems).tokens();
  std::vector<std::string> later;
  Checker(tokens, later).run();
  // Scanner problems (literals, templates) and checker problems, merged in line order.
  std::vector<std::string> merged;
  auto line_of = [](const std::string& p) { return std::stoi(p.substr(5)); };
  std::size_t a = 0, b = 0;
  while (a < problems.size() || b < later.size()) {
    // Both lists are already in line order, so one merge pass is enough. On equal lines the
    // scanner's problem goes first.
    if (b >= later.size() || (a < problems.size() && line_of(problems[a]) <= line_of(later[b]))) {
      merged.push_back(problems[a++]);
    } else {
      merged.push_back(later[b++]);
    }
  }
  return merged;
}

}  // namespace nbth
