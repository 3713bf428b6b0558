/*
 * Scans the template text once from left to right and builds a flat token vector. The run loop
 * alternates between two modes: plain text up to the next "{{", then lexAction, which reads tokens
 * until the right delimiter and hands control back. The helpers share pos_ and line_: they emit a
 * token first and move with advanceTo afterwards, so a token carries the line it starts on. The
 * first error ends the scan and discards the tokens gathered so far.
 */
#include "packer/template/lex.h"

#include <cstdlib>

#include "base/format.h"
#include "base/utf8.h"

namespace qh::packer::tmpl {
namespace {

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

// These classes are ASCII only, whatever the locale. A byte of a multi-byte UTF-8 character
// belongs to none of them, so such characters can stand in text, strings and comments but not in
// names.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

class Lexer {
 public:
  Lexer(const std::string& name, std::string_view text) : name_(name), in_(text) {}

  Result<std::vector<Token>> run() {
    while (pos_ < in_.size()) {
      size_t open = in_.find(kLeft, pos_);
      if (open == std::string_view::npos) {
        emitText(in_.substr(pos_));
        pos_ = in_.size();
        break;
      }
      std::string_view text = in_.substr(pos_, open - pos_);
      size_t after = open + kLeft.size();
      // The dash is a trim marker only when white space follows it. "{{- 3}}" trims and yields 3,
      // while "{{-3}}" keeps the text before it and yields the number -3.
      bool trimLeft = after + 1 < in_.size() && in_[after] == '-' && isSpace(in_[after + 1]);
      if (trimLeft) {
        size_t end = text.size();
        while (end > 0 && isSpace(text[end - 1])) end--;
        text = text.substr(0, end);
      }
      emitText(text);
      // Only the dash is skipped, not the space after it, so that in "{{- -}}" the same space can
      // still introduce the right trim marker.
      advanceTo(trimLeft ? after + 1 : after);
      if (Error err = lexAction()) return err;
    }
    // The closing End token is there even for an empty template; the parser's peek relies on the
    // vector not being empty.
    tokens_.push_back(Token{Token::Kind::End, line_, "", {}, false, {}});
    return std::move(tokens_);
  }

 private:
  Error fail(std::string_view reason) const { return errorf("template: %s:%d: %s", name_, line_, reason); }

  // The one place where pos_ moves inside an action. Going through it byte by byte keeps line_
  // right when a token or white space spans lines; setting pos_ directly would make later line
  // numbers too low.
  void advanceTo(size_t to) {
    for (; pos_ < to; pos_++) {
      if (in_[pos_] == '\n') line_++;
    }
  }

  void emitText(std::string_view text) {
    if (!text.empty()) tokens_.push_back(Token{Token::Kind::Text, line_, std::string(text), {}, false, {}});
  }

  void emit(Token::Kind kind, std::string text, Value value = {}) {
    tokens_.push_back(Token{kind, line_, std::move(text), {}, false, std::move(value)});
  }

  bool startsWith(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }

  // At a right delimiter: returns its length (with a trim marker) or 0.
  size_t rightDelimAt(bool& trim) const {
    // The trim form needs white space before its dash, and the returned length covers that white
    // space too: at "  -}}" the result is 2 + 3 = 5. Callers must therefore ask here before they
    // skip any space.
    trim = false;
    if (startsWith(kRight)) return kRight.size();
    if (pos_ < in_.size() && isSpace(in_[pos_])) {
      size_t p = pos_;
      while (p < in_.size() && isSpace(in_[p])) p++;
      if (in_.substr(p, 3) == "-}}") {
        trim = true;
        return p + 3 - pos_;
      }
    }
    return 0;
  }

  void closeAction(size_t length, bool trim) {
    advanceTo(pos_ + length);
    if (trim) {
      size_t p = pos_;
      while (p < in_.size() && isSpace(in_[p])) p++;
      advanceTo(p);
    }
  }

  Error lexComment() {
    size_t close = in_.find("*/", pos_ + 2);
    if (close == std::string_view::npos) return fail("unclosed comment");
    advanceTo(close + 2);
    bool trim = false;
    // Nothing but a right delimiter, with or without trim marker, may follow the comment in the
    // same action.
    size_t length = rightDelimAt(trim);
    if (length == 0) return fail("comment ends before closing delimiter");
    closeAction(length, trim);
    return Error();
  }

  Error lexAction() {
    // Skips leading white space but stops where it belongs to a trim marker, which would otherwise
    // be lost. A comment is recognized only here, as the first thing in an action; a later "/" is
    // an unexpected character.
    while (pos_ < in_.size() && isSpace(in_[pos_])) {
      bool trim = false;
      if (rightDelimAt(trim) != 0) break;
      advanceTo(pos_ + 1);
    }
    if (startsWith("/*")) return lexComment();
    emit(Token::Kind::LeftDelim, "{{");
    for (;;) {
      if (pos_ >= in_.size()) return fail("unclosed action");
      bool trim = false;
      if (size_t length = rightDelimAt(trim)) {
        emit(Token::Kind::RightDelim, "}}");
        closeAction(length, trim);
        return Error();
      }
      char c = in_[pos_];
      if (isSpace(c)) {
        advanceTo(pos_ + 1);
      } else if (c == '|') {
        emit(Token::Kind::Pipe, "|");
        advanceTo(pos_ + 1);
      } else if (c == '(') {
        emit(Token::Kind::LeftParen, "(");
        advanceTo(pos_ + 1);
      } else if (c == ')') {
        emit(Token::Kind::RightParen, ")");
        advanceTo(pos_ + 1);
      } else if (c == '"') {
        if (Error err = lexQuoted()) return err;
      } else if (c == '`') {
        if (Error err = lexRaw()) return err;
      } else if (c == '.') {
        lexField();
      } else if (isDigit(c) || ((c == '-' || c == '+') && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1]))) {
        if (Error err = lexNumber()) return err;
      } else if (isAlpha(c)) {
        lexIdentifier();
      } else if (c == '$') {
        return fail("variables are not supported");
      } else {
        return fail(format("unexpected %q in action", std::string(1, c)));
      }
    }
  }

  void lexField() {
    size_t start = pos_;
    // Tells "(f).A", a field of the result, from "(f) .A", a separate operand. The previous token
    // alone cannot tell, since white space leaves no token, so the preceding byte is checked too.
    bool attached =
        !tokens_.empty() && tokens_.back().kind == Token::Kind::RightParen && start > 0 && in_[start - 1] == ')';
    std::vector<std::string> fields;
    size_t p = pos_;
    // Takes a dot only when a letter or underscore follows. ".A.B" gives {A, B} in one token; a
    // dot followed by anything else ends the chain, and when no name was read it becomes a Dot
    // token.
    while (p < in_.size() && in_[p] == '.' && p + 1 < in_.size() && isAlpha(in_[p + 1])) {
      size_t q = p + 1;
      while (q < in_.size() && isAlnum(in_[q])) q++;
      fields.emplace_back(in_.substr(p + 1, q - p - 1));
      p = q;
    }
    if (fields.empty()) {
      emit(Token::Kind::Dot, ".");
      advanceTo(pos_ + 1);
      return;
    }
    Token token{Token::Kind::Field, line_, std::string(in_.substr(start, p - start)), std::move(fields), attached, {}};
    tokens_.push_back(std::move(token));
    advanceTo(p);
  }

  Error lexNumber() {
    size_t start = pos_;
    // The first character, a sign or digit, was checked by the caller. The run then takes in
    // letters as well, so "12ab" is refused as one bad number instead of splitting into 12 and ab.
    size_t p = pos_ + 1;
    while (p < in_.size() && (isAlnum(in_[p]) || in_[p] == '.')) p++;
    std::string text(in_.substr(start, p - start));
    char* end = nullptr;
    double n = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return fail(format("bad number syntax: %q", text));
    emit(Token::Kind::Literal, text, Value(n));
    advanceTo(p);
    return Error();
  }

  void lexIdentifier() {
    size_t p = pos_;
    while (p < in_.size() && isAlnum(in_[p])) p++;
    std::string word(in_.substr(pos_, p - pos_));
    if (word == "true" || word == "false") {
      emit(Token::Kind::Literal, word, Value(word == "true"));
    } else {
      emit(Token::Kind::Identifier, word);
    }
    advanceTo(p);
  }

  // The body is kept byte for byte: backslashes mean nothing, line breaks are allowed, and a
  // backquote cannot occur in it.
  Error lexRaw() {
    size_t close = in_.find('`', pos_ + 1);
    if (close == std::string_view::npos) return fail("unterminated raw quoted string");
    std::string_view body = in_.substr(pos_ + 1, close - pos_ - 1);
    emit(Token::Kind::Literal, std::string(in_.substr(pos_, close + 1 - pos_)), Value(std::string(body)));
    advanceTo(close + 1);
    return Error();
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Works on a local position and leaves pos_ at the opening quote until the string is complete. A
  // line break inside the quotes is an error, so the string has to close on its own line.
  Error lexQuoted() {
    std::string value;
    size_t p = pos_ + 1;
    for (;;) {
      if (p >= in_.size() || in_[p] == '\n') return fail("unterminated quoted string");
      char c = in_[p];
      if (c == '"') break;
      if (c != '\\') {
        value.push_back(c);
        p++;
        continue;
      }
      if (p + 1 >= in_.size()) return fail("unterminated quoted string");
      char e = in_[p + 1];
      p += 2;
      switch (e) {
        case 'n':
          value.push_back('\n');
          break;
        case 't':
          value.push_back('\t');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case '\\':
          value.push_back('\\');
          break;
        case '"':
          value.push_back('"');
          break;
        case '\'':
          value.push_back('\'');
          break;
        case 'x':
        case 'u': {
          size_t digits = e == 'x' ? 2 : 4;
          uint32_t code = 0;
          for (size_t i = 0; i < digits; i++) {
            int h = p < in_.size() ? hexValue(in_[p]) : -1;
            if (h < 0) return fail("bad escape in quoted string");
            code = code * 16 + static_cast<uint32_t>(h);
            p++;
          }
          if (e == 'x') {
            value.push_back(static_cast<char>(code));
          } else {
            utf8::appendRune(value, code);
          }
          break;
        }
        default:
          return fail("bad escape in quoted string");
      }
    }
    emit(Token::Kind::Literal, std::string(in_.substr(pos_, p + 1 - pos_)), Value(std::move(value)));
    advanceTo(p + 1);
    return Error();
  }

  // The name is held by reference and the text as a view, so both must outlive the lexer. run
  // moves tokens_ out, so a lexer serves for one run.
  const std::string& name_;
  std::string_view in_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace

Result<std::vector<Token>> lexTemplate(const std::string& name, std::string_view text) {
  return Lexer(name, text).run();
}

}  // namespace qh::packer::tmpl
