#include "json/body_decoder.hpp"

#include <cctype>

#include <boost/json/basic_parser_impl.hpp>

#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace corvelanter {

namespace {

// Deep enough for any honest request, bounded so a hostile one cannot exhaust the
// parser's stack; the parser keeps its own explicit stack, so depth costs memory only.
constexpr std::size_t kMaxNesting = 10000;

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Letter-case-insensitive key comparison. Besides ASCII letters it folds the two
// non-ASCII characters whose simple case folding lands on an ASCII letter (U+017F
// long s -> s, U+212A Kelvin sign -> k), so "ANſWER" names the answer field as it
// would with full Unicode folding.
bool keyEqualFold(std::string_view key, std::string_view field) {
  std::size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    const unsigned char k = static_cast<unsigned char>(key[i]);
    const char lf = static_cast<char>(std::tolower(static_cast<unsigned char>(f)));
    if (k < 0x80) {
      if (std::tolower(k) != lf) return false;
      ++i;
    } else if (key.substr(i, 2) == "\xC5\xBF" && lf == 's') {
      i += 2;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA" && lf == 'k') {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

const char* jsonKindName(int kind) {
  static const char* const names[] = {"string", "number", "bool", "array", "object"};
  return names[kind];
}
enum Kind { kString, kNumber, kBool, kArray, kObject };

// Boost.JSON's basic_parser calls its handler by these snake_case names.
// NOLINTBEGIN(readability-identifier-naming)
struct FieldSink {
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  std::span<const JSONField> fields;
  std::size_t depth = 0;             // containers open around the current value
  const JSONField* field = nullptr;  // target of the value at depth 1, if any
  std::string key;                   // key being assembled
  std::string text;                  // string value being assembled for a field
  std::string typeError;             // first wrong-type fault; reported after a clean parse

  const JSONField* findField(std::string_view k) const {
    for (const auto& f : fields)
      if (f.key == k) return &f;
    for (const auto& f : fields)
      if (keyEqualFold(k, f.key)) return &f;
    return nullptr;
  }

  static const char* typeName(const JSONField& f) {
    switch (f.target.index()) {
      case 0: return "string";
      case 1: return "int64";
      default: return "bool";
    }
  }

  void wrongType(int kind, const JSONField* f) {
    if (!typeError.empty()) return;
    if (f == nullptr) {
      typeError = std::string("cannot unmarshal ") + jsonKindName(kind) + " into the request object";
    } else {
      typeError = std::string("cannot unmarshal ") + jsonKindName(kind) + " into field \"" + std::string(f->key) +
                  "\" of type " + typeName(*f);
    }
  }

  // A scalar or container begins at the current depth: is it a value for a field?
  bool atTopLevel() const { return depth == 0; }
  const JSONField* fieldForValue() const { return depth == 1 ? field : nullptr; }

  void containerBegins(int kind) {
    if (atTopLevel()) {
      if (kind != kObject) wrongType(kind, nullptr);
    } else if (const JSONField* f = fieldForValue()) {
      wrongType(kind, f);
    }
    ++depth;
  }

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code&) {
    containerBegins(kArray);
    return true;
  }
  bool on_array_end(std::size_t, boost::json::error_code&) {
    --depth;
    return true;
  }
  bool on_object_begin(boost::json::error_code&) {
    containerBegins(kObject);
    return true;
  }
  bool on_object_end(std::size_t, boost::json::error_code&) {
    --depth;
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth == 1) key.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth == 1) {
      key.append(s.data(), s.size());
      field = findField(key);
      key.clear();
    }
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (fieldForValue() != nullptr && field->target.index() == 0) text.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (atTopLevel()) {
      wrongType(kString, nullptr);
    } else if (const JSONField* f = fieldForValue()) {
      if (auto* target = std::get_if<std::string*>(&f->target)) {
        text.append(s.data(), s.size());
        **target = std::move(text);
      } else {
        wrongType(kString, f);
      }
      text.clear();
    }
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t v, boost::json::string_view, boost::json::error_code&) {
    if (atTopLevel()) {
      wrongType(kNumber, nullptr);
    } else if (const JSONField* f = fieldForValue()) {
      if (auto* target = std::get_if<std::int64_t*>(&f->target))
        **target = v;
      else
        wrongType(kNumber, f);
    }
    return true;
  }
  // Numbers that are not int64 (too large, or with a fraction or an exponent) fit no field.
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) {
    notAnInt64();
    return true;
  }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) {
    notAnInt64();
    return true;
  }
  void notAnInt64() {
    if (atTopLevel())
      wrongType(kNumber, nullptr);
    else if (const JSONField* f = fieldForValue())
      wrongType(kNumber, f);
  }
  bool on_bool(bool b, boost::json::error_code&) {
    if (atTopLevel()) {
      wrongType(kBool, nullptr);
    } else if (const JSONField* f = fieldForValue()) {
      if (auto* target = std::get_if<bool*>(&f->target))
        **target = b;
      else if (auto* tri = std::get_if<std::optional<bool>*>(&f->target))
        **tri = b;
      else
        wrongType(kBool, f);
    }
    return true;
  }
  // null leaves a field as it was; a tri-state boolean becomes absent again.
  bool on_null(boost::json::error_code&) {
    if (const JSONField* f = fieldForValue()) {
      if (auto* tri = std::get_if<std::optional<bool>*>(&f->target)) **tri = std::nullopt;
    }
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};
// NOLINTEND(readability-identifier-naming)

boost::json::parse_options decoderOptions() {
  boost::json::parse_options opt;
  opt.max_depth = kMaxNesting;
  // Bytes that are not UTF-8 are kept; the writer turns them into U+FFFD on the way out.
  opt.allow_invalid_utf8 = true;
  return opt;
}

// Escaped UTF-16 surrogates that do not form a pair (a "\ud83d" whose partner was cut
// off, as happens when a streamed answer is stringified mid-character) are taken as
// U+FFFD, the way senders' own JSON libraries read them, instead of failing the whole
// body. The rewrite keeps every escape six bytes long, so offsets do not move.
//
// Boost.JSON before 1.86 refuses lone surrogate escapes outright, and 1.80-1.81 can
// also fail on a \u escape split across two pieces; this mender covers both, so it
// must stay for as long as we build against an older Boost.
class SurrogateMender {
 public:
  // Mends buf in place and returns how many bytes are ready to parse; an escape
  // that may still pair with bytes not yet received is held back unless `final`.
  std::size_t mend(std::string& buf, bool final) {
    std::size_t i = 0;
    while (i < buf.size()) {
      const char c = buf[i];
      if (!inString_) {
        if (c == '"') inString_ = true;
        ++i;
        continue;
      }
      if (c == '"') {
        inString_ = false;
        ++i;
        continue;
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      if (i + 1 >= buf.size()) return holdFrom(i, buf.size(), final);
      if (buf[i + 1] != 'u') {
        i += 2;
        continue;
      }
      if (i + 6 > buf.size()) return holdFrom(i, buf.size(), final);
      const int unit = hex4(buf, i + 2);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 12 > buf.size() && !final) return holdFrom(i, buf.size(), final);
        const bool paired = i + 12 <= buf.size() && buf[i + 6] == '\\' && buf[i + 7] == 'u' &&
                            hex4(buf, i + 8) >= 0xDC00 && hex4(buf, i + 8) <= 0xDFFF;
        if (paired) {
          i += 12;
          continue;
        }
        buf.replace(i + 2, 4, "fffd");
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        buf.replace(i + 2, 4, "fffd");
      }
      i += 6;
    }
    return buf.size();
  }

 private:
  // Where parsing must stop for now; at the end of the body nothing more will come,
  // so everything goes to the parser, which judges what is left.
  static std::size_t holdFrom(std::size_t at, std::size_t size, bool final) { return final ? size : at; }
  static int hex4(const std::string& s, std::size_t at) {
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = hexValue(s[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }
  bool inString_ = false;
};

}  // namespace

struct BodyDecoder::Parser {
  explicit Parser(std::span<const JSONField> fields) : parser(decoderOptions()) { parser.handler().fields = fields; }
  boost::json::basic_parser<FieldSink> parser;
  SurrogateMender mender;
  std::string held;  // bytes of an escape that may pair with the next piece
  bool sawValueByte = false;
  // How much of a leading byte order mark has been seen, and whether the start of
  // the body is settled (a whole mark skipped, or something else came first).
  std::size_t markBytes = 0;
  bool startSettled = false;
};

BodyDecoder::BodyDecoder(std::span<const JSONField> fields) : parser_(std::make_unique<Parser>(fields)) {}
BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::sawNothing() const { return !parser_->sawValueByte; }

namespace {
bool anyNonSpace(std::string_view s) {
  for (char c : s)
    if (!isJSONSpace(c)) return true;
  return false;
}

// The UTF-8 byte order mark. Windows tools write it before the text (.NET's
// Encoding.UTF8, files saved by older Notepad and sent as they are); RFC 8259 lets
// a parser ignore it, and it is skipped at the very start of a body only.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

std::string_view BodyDecoder::skipByteOrderMark(std::string_view chunk) {
  Parser& p = *parser_;
  std::size_t i = 0;
  while (!p.startSettled && i < chunk.size()) {
    if (chunk[i] != kByteOrderMark[p.markBytes]) {
      settleStart();
      break;
    }
    ++i;
    if (++p.markBytes == kByteOrderMark.size()) p.startSettled = true;
  }
  return chunk.substr(i);
}

void BodyDecoder::settleStart() {
  Parser& p = *parser_;
  if (p.startSettled) return;
  p.startSettled = true;
  // A part of a mark followed by something else was no mark: its bytes are the
  // body's, and the parser judges them as it would have.
  if (p.markBytes > 0) {
    p.held.insert(0, kByteOrderMark.substr(0, p.markBytes));
    p.sawValueByte = true;
  }
}

std::size_t BodyDecoder::parse(std::string_view data, bool more) {
  boost::json::error_code ec;
  const std::size_t used = parser_->parser.write_some(more, data.data(), data.size(), ec);
  if (ec) {
    state_ = State::Failed;
    error_ = !more && !parser_->sawValueByte ? "unexpected end of JSON input" : ec.message();
  } else if (parser_->parser.done()) {
    const std::string& typeError = parser_->parser.handler().typeError;
    state_ = typeError.empty() ? State::Done : State::Failed;
    error_ = typeError;
  }
  return used;
}

std::size_t BodyDecoder::feed(std::string_view whole) {
  if (state_ != State::NeedMore || whole.empty()) return 0;
  const std::string_view chunk = skipByteOrderMark(whole);
  if (parser_->held.empty() && chunk.empty()) return whole.size();
  if (!parser_->sawValueByte && anyNonSpace(chunk)) parser_->sawValueByte = true;
  std::string buf = std::move(parser_->held);
  const std::size_t carried = buf.size();
  buf.append(chunk);
  const std::size_t ready = parser_->mender.mend(buf, false);
  parser_->held.assign(buf, ready, std::string::npos);
  const std::size_t used = parse(std::string_view(buf.data(), ready), true);
  // Bytes of this chunk the value used (bytes held back count as used: they are kept).
  const std::size_t fromChunk = (used > carried ? used - carried : 0) + (whole.size() - chunk.size());
  return state_ == State::NeedMore ? whole.size() : fromChunk;
}

void BodyDecoder::finish() {
  if (state_ != State::NeedMore) return;
  settleStart();
  std::string buf = std::move(parser_->held);
  const std::size_t ready = parser_->mender.mend(buf, true);
  parse(std::string_view(buf.data(), ready), false);
}

}  // namespace corvelanter
