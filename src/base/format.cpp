/*
 * Turns a format text and a list of typed arguments into a message. formatArgs walks the text,
 * parses each directive into a Spec and hands it with the next argument to formatOne, which picks
 * a rendering from the verb and the argument's kind. Numbers mostly go through snprintf, which
 * pads them itself; other bodies are built as text and padded by padTo. A mismatch between text
 * and arguments does not fail: it leaves a visible marker in the message.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace qh {
namespace {

// One parsed directive. A width or precision of -1 means it was not given, which differs from 0:
// "%.0f" asks for no decimals, "%f" for the default.
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

// digits is a minimum, filled with zeros: 7 with two digits gives \x07. The longest use, \U with
// eight digits, takes ten characters and fits the buffer.
void appendHexEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

// False for characters that would be invisible or ambiguous in a message, such as controls, the
// soft hyphen, line separators, the byte-order mark and private-use characters; quote writes these
// as escapes.
bool isPrintableRune(uint32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r <= 0x9f) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  return true;
}

// Width counts characters, not bytes, so "né" at width 5 gets three spaces although it is three
// bytes long. The test for a negative width must come first, since the cast would turn -1 into a
// huge number.
void padTo(std::string& out, const std::string& body, const Spec& spec) {
  size_t length = utf8::countRunes(body);
  if (spec.width < 0 || length >= static_cast<size_t>(spec.width)) {
    out += body;
    return;
  }
  size_t pad = spec.width - length;
  if (spec.minus) {
    out += body;
    out.append(pad, ' ');
  } else {
    out.append(pad, spec.zero ? '0' : ' ');
    out += body;
  }
}

// Rebuilds a printf directive from the Spec, such as "%-8.2f" for minus, width 8, precision 2 and
// verb f. The value travels through a variadic call, so its type must match lengthModifier and
// verb exactly; that is why callers cast to long long or unsigned long long for "ll".
std::string printfNumber(const Spec& spec, const char* lengthModifier, char verb, auto value) {
  std::string f = "%";
  if (spec.minus) f += '-';
  if (spec.plus) f += '+';
  if (spec.zero && !spec.minus) f += '0';
  if (spec.space) f += ' ';
  if (spec.sharp) f += '#';
  if (spec.width >= 0) f += std::to_string(spec.width);
  if (spec.precision >= 0) f.append(".").append(std::to_string(spec.precision));
  f += lengthModifier;
  f += verb;
  char buf[512];
  std::snprintf(buf, sizeof buf, f.c_str(), value);
  return buf;
}

// Shortest text that reads back as the same double, as %v prints floats.
std::string shortestFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  double a = std::fabs(v);
  // Without a precision, to_chars writes the fewest digits that read back exactly. Very small and
  // very large values switch to an exponent: 0.00001 becomes 1e-05, while 100000 stays as it is.
  // Zero is kept out of the small range.
  auto fmt = (a != 0 && (a < 1e-4 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
  auto res = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, res.ptr);
}

// A value as "%q" puts it into a message: quoted, and cut after
// kQuotedValueLimit characters, so that a huge value (a 10 MB name) cannot
// make a message of its own size.
constexpr size_t kQuotedValueLimit = 200;

std::string quotedValue(const std::string& text) {
  // Cutting before quoting means no escape is split and the "…" lands inside the quotes. Equal
  // sizes mean nothing was cut.
  std::string cut = utf8::truncateRunes(text, kQuotedValueLimit);
  if (cut.size() == text.size()) return quote(text);
  return quote(cut + "\u2026");
}

// The length limit applies to each quoted item, not to the list. Only the quoted form shows where
// an item containing a space ends.
std::string listText(const std::vector<std::string>& items, bool quoted) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += quoted ? quotedValue(items[i]) : items[i];
  }
  return out + "]";
}

std::string plainText(const FmtArg& arg) {
  switch (arg.kind()) {
    case FmtArg::Kind::Text:
      return arg.text();
    case FmtArg::Kind::Signed:
      return std::to_string(arg.asSigned());
    case FmtArg::Kind::Unsigned:
      return std::to_string(arg.asUnsigned());
    case FmtArg::Kind::Float:
      return shortestFloat(arg.asFloat());
    case FmtArg::Kind::Bool:
      return arg.asSigned() ? "true" : "false";
    case FmtArg::Kind::Err:
      return arg.error() ? arg.error().message() : "<no error>";
    case FmtArg::Kind::List:
      return listText(arg.list(), false);
  }
  return "";
}

// Two digits per byte, high half first: "hi" gives 6869.
std::string hexOfText(const std::string& text, bool upper) {
  static const char* lower = "0123456789abcdef";
  static const char* upperDigits = "0123456789ABCDEF";
  const char* digits = upper ? upperDigits : lower;
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// An argument that does not suit its verb falls back to its plain text. Each path pads exactly
// once, either in printfNumber or in padTo.
void formatOne(std::string& out, const Spec& spec, const FmtArg& arg) {
  using K = FmtArg::Kind;
  switch (spec.verb) {
    case 'd':
      if (arg.kind() == K::Signed || arg.kind() == K::Bool) {
        out += printfNumber(spec, "ll", 'd', static_cast<long long>(arg.asSigned()));
      } else if (arg.kind() == K::Unsigned) {
        out += printfNumber(spec, "ll", 'u', static_cast<unsigned long long>(arg.asUnsigned()));
      } else if (arg.kind() == K::Float) {
        out += printfNumber(spec, "", 'f', arg.asFloat());
      } else {
        padTo(out, plainText(arg), spec);
      }
      return;
    case 'x':
    case 'X':
      if (arg.kind() == K::Signed) {
        int64_t v = arg.asSigned();
        // printf's hex conversions take unsigned values, so a negative number is written as a sign
        // and its magnitude: -255 gives -ff. The inner Spec has no width, so that padTo counts the
        // sign too.
        std::string body = printfNumber(Spec{spec.minus, false, false, false, spec.sharp, -1, spec.precision, 0}, "ll",
                                        spec.verb, static_cast<unsigned long long>(v < 0 ? -v : v));
        if (v < 0) body = "-" + body;
        padTo(out, body, spec);
      } else if (arg.kind() == K::Unsigned) {
        out += printfNumber(spec, "ll", spec.verb, static_cast<unsigned long long>(arg.asUnsigned()));
      } else {
        padTo(out, hexOfText(plainText(arg), spec.verb == 'X'), spec);
      }
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double v = arg.kind() == K::Float      ? arg.asFloat()
                 : arg.kind() == K::Signed   ? static_cast<double>(arg.asSigned())
                 : arg.kind() == K::Unsigned ? static_cast<double>(arg.asUnsigned())
                                             : 0.0;
      if (arg.kind() == K::Text || arg.kind() == K::Err || arg.kind() == K::List) {
        padTo(out, plainText(arg), spec);
      } else {
        Spec s = spec;
        if (s.precision < 0 && (s.verb == 'f' || s.verb == 'F' || s.verb == 'e' || s.verb == 'E')) s.precision = 6;
        out += printfNumber(s, "", s.verb, v);
      }
      return;
    }
    case 'q':
      if (arg.kind() == K::List) {
        padTo(out, listText(arg.list(), true), spec);
      } else {
        padTo(out, quotedValue(plainText(arg)), spec);
      }
      return;
    case 'c':
      if (arg.kind() == K::Signed || arg.kind() == K::Unsigned) {
        std::string body;
        // The number is taken as a code point: 233 gives é.
        utf8::appendRune(body, static_cast<uint32_t>(arg.kind() == K::Signed ? arg.asSigned() : arg.asUnsigned()));
        padTo(out, body, spec);
      } else {
        padTo(out, plainText(arg), spec);
      }
      return;
    // Takes the remaining verbs, %s, %v, %w and %t among them. Precision cuts a text, so "%.3s" of
    // "hello" gives hel; for a float under a verb other than %s it sets significant digits, so
    // "%.3v" of 3.14159 gives 3.14.
    default: {
      std::string body = plainText(arg);
      if (spec.precision >= 0 && (arg.kind() == K::Text || arg.kind() == K::Err)) {
        body = utf8::truncateRunes(body, spec.precision);
      }
      if (arg.kind() == K::Float && spec.verb != 's' && spec.precision >= 0) {
        out += printfNumber(spec, "", 'g', arg.asFloat());
        return;
      }
      padTo(out, body, spec);
      return;
    }
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    size_t consumed = 0;
    int32_t r = utf8::decodeRune(text.substr(i), &consumed);
    if (r < 0) {
      // An invalid byte is escaped alone and decoding resumes at the very next byte, so valid text
      // after it survives.
      appendHexEscape(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    i += consumed;
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintableRune(static_cast<uint32_t>(r))) {
      utf8::appendRune(out, static_cast<uint32_t>(r));
    } else if (r < 0x80) {
      appendHexEscape(out, "\\x", static_cast<uint32_t>(r), 2);
    } else if (r < 0x10000) {
      appendHexEscape(out, "\\u", static_cast<uint32_t>(r), 4);
    } else {
      appendHexEscape(out, "\\U", static_cast<uint32_t>(r), 8);
    }
  }
  return out + "\"";
}

std::string formatArgs(std::string_view fmt, const std::vector<FmtArg>& args, Error* wrapped) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i < fmt.size() && fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    // A leading 0 is taken here as a flag before the width is read: "%08d" gives zero and width 8.
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      if (f == '-')
        spec.minus = true;
      else if (f == '+')
        spec.plus = true;
      else if (f == '0')
        spec.zero = true;
      else if (f == ' ')
        spec.space = true;
      else if (f == '#')
        spec.sharp = true;
      else
        break;
    }
    // Leaves into untouched when no digit follows, so a missing width stays -1 and the bare dot in
    // "%.f" keeps the precision 0 set below.
    auto readNumber = [&](int& into) {
      if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        into = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') into = into * 10 + (fmt[i++] - '0');
      }
    };
    readNumber(spec.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      spec.precision = 0;
      readNumber(spec.precision);
    }
    if (i >= fmt.size()) {
      out += "<no verb>";
      break;
    }
    spec.verb = fmt[i++];
    if (next >= args.size()) {
      out += "<missing>";
      continue;
    }
    const FmtArg& arg = args[next++];
    // Only the first non-empty error is kept; an empty one leaves the slot open for a later %w.
    if (spec.verb == 'w' && wrapped && !*wrapped && arg.kind() == FmtArg::Kind::Err) *wrapped = arg.error();
    formatOne(out, spec, arg);
  }
  // Unused arguments are shown, not dropped: "a %d" with 1, 2 and 3 gives "a 1 <extra: 2, 3>".
  if (next < args.size()) {
    out += " <extra: ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += plainText(args[k]);
    }
    out += ">";
  }
  return out;
}

}  // namespace qh
