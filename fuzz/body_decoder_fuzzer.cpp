// Request bodies into each request record (the push and the control request) through
// BodyDecoder, the reader behind decodeJSON.
//
// Input: the first byte chooses how the body is cut into pieces (1 to 16 bytes), the
// rest is the body. Besides the sanitizers, two properties are checked:
//  - the outcome (state, message, record filled) does not depend on how
//    the body arrives: fed in pieces it equals the outcome of feeding it whole;
//  - the decoder agrees with Boost.JSON's own DOM parser on where the first value
//    ends and whether it is JSON at all; only a value of the wrong shape for the
//    record may turn valid JSON into a failure, with a "cannot unmarshal" message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/stream_parser.hpp>

#include "json/json.hpp"

namespace {

using corvelanter::BodyDecoder;
using corvelanter::JSONField;

struct Outcome {
  BodyDecoder::State state = BodyDecoder::State::NeedMore;
  std::string error;
  bool sawNothing = false;
  std::string record;  // the filled record, flattened
  // Bytes used: the value and the white space after it that the pieces held, so
  // this one number may differ with the cut.
  std::size_t used = 0;
  // Boost.JSON words a few syntax faults differently when its input was cut inside
  // them (a lone low surrogate is an "illegal leading surrogate" read whole, an
  // "illegal trailing surrogate" read in pieces), so for malformed JSON only the kind
  // of failure must agree; every other message must be the same.
  bool sameResult(const Outcome& o) const {
    const bool messagesAgree = error == o.error || (isSyntaxFault() && o.isSyntaxFault());
    return state == o.state && messagesAgree && sawNothing == o.sawNothing && record == o.record;
  }
  bool isShapeFault() const { return state == BodyDecoder::State::Failed && error.starts_with("cannot unmarshal"); }
  bool isSyntaxFault() const { return state == BodyDecoder::State::Failed && !isShapeFault(); }
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "body decoder property broken: %s\n", what);
  std::abort();
}

// step 0: the body whole; otherwise in pieces of `step` bytes.
Outcome feed(std::span<const JSONField> fields, std::string_view body, std::size_t step) {
  BodyDecoder decoder(fields);
  Outcome o;
  if (step == 0) step = body.size() + 1;
  for (std::size_t pos = 0; pos < body.size() && decoder.state() == BodyDecoder::State::NeedMore; pos += step) {
    const std::string_view piece = body.substr(pos, step);
    const std::size_t used = decoder.feed(piece);
    if (used > piece.size()) fail("used more than it was given");
    o.used += used;
  }
  decoder.finish();
  if (decoder.state() == BodyDecoder::State::NeedMore) fail("still waiting after the body ended");
  o.state = decoder.state();
  o.error = decoder.error();
  o.sawNothing = decoder.sawNothing();
  return o;
}

// The push request's fields, as handlePush declares them.
Outcome decodePush(std::string_view body, std::size_t step) {
  std::string id, question, answer, timestamp;
  std::int64_t index = 0;
  bool streaming = false;
  const JSONField fields[] = {{"id", &id},       {"question", &question},   {"answer", &answer},
                              {"index", &index}, {"streaming", &streaming}, {"timestamp", &timestamp}};
  Outcome o = feed(fields, body, step);
  o.record = id + '\x1f' + question + '\x1f' + answer + '\x1f' + std::to_string(index) + '\x1f' +
             (streaming ? "t" : "f") + '\x1f' + timestamp;
  return o;
}

// The control request's one tri-state field.
Outcome decodeControl(std::string_view body, std::size_t step) {
  std::optional<bool> accepting;
  const JSONField fields[] = {{"accepting", &accepting}};
  Outcome o = feed(fields, body, step);
  o.record = !accepting ? "absent" : *accepting ? "true" : "false";
  return o;
}

struct Reference {
  bool json = false;      // the body starts with one complete JSON value
  std::size_t used = 0;   // where that value ends
  bool isObject = false;  // the value is an object (or null, which fills nothing)
  // Boost.JSON refuses escaped UTF-16 surrogates that do not pair; the decoder reads
  // them as U+FFFD, so for such bodies the reference says nothing.
  bool unpairedSurrogate = false;
};

Reference referenceParse(std::string_view body) {
  boost::json::parse_options opt;
  opt.max_depth = 10000;  // as the decoder
  opt.allow_invalid_utf8 = true;
  boost::json::stream_parser parser({}, opt);
  boost::system::error_code ec;
  Reference r;
  r.used = parser.write_some(body.data(), body.size(), ec);
  if (!ec && !parser.done()) parser.finish(ec);
  // Boost.JSON words these faults in several ways (a syntax error among them), so any
  // escaped surrogate in a body Boost.JSON refused takes the body out of the comparison.
  for (std::size_t i = 0; ec && i + 3 < body.size(); ++i) {
    if (body[i] == '\\' && body[i + 1] == 'u' && (body[i + 2] == 'd' || body[i + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(body[i + 3]) != std::string_view::npos) {
      r.unpairedSurrogate = true;
      break;
    }
  }
  r.json = !ec && parser.done();
  if (r.json) {
    const boost::json::value v = parser.release();
    r.isObject = v.is_object() || v.is_null();
  }
  return r;
}

void check(const Outcome& whole, const Outcome& pieces, const Reference& ref) {
  if (!whole.sameResult(pieces)) {
    std::fprintf(stderr, "whole:  %d %s [%s]\npieces: %d %s [%s]\n", static_cast<int>(whole.state), whole.error.c_str(),
                 whole.record.c_str(), static_cast<int>(pieces.state), pieces.error.c_str(), pieces.record.c_str());
    fail("the outcome depends on how the body was cut");
  }
  const bool shapeError = whole.isShapeFault();
  if (ref.unpairedSurrogate) return;
  if (ref.json) {
    if (whole.state != BodyDecoder::State::Done && !shapeError) fail("valid JSON refused as malformed");
    if (whole.used != ref.used) fail("the first value ends elsewhere than Boost.JSON says");
    if (!ref.isObject && !shapeError) fail("a value that is not an object filled a record");
  } else {
    if (whole.state != BodyDecoder::State::Failed) fail("malformed JSON accepted");
    if (shapeError) fail("malformed JSON reported as a value of the wrong shape");
    if (whole.error.empty()) fail("a failure without a message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 16 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Reference ref = referenceParse(body);
  check(decodePush(body, 0), decodePush(body, step), ref);
  check(decodeControl(body, 0), decodeControl(body, step), ref);
  return 0;
}
