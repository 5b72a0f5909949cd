#include "board/change_ops.hpp"

#include <cassert>

#include "json/json_writer.hpp"

namespace corvelanter {

OpWriter::OpWriter(const ChangeOp& op, std::size_t room) : op_(op) {
  head_.reserve(room + 16 + op.name.size());
  appendJSONKey(head_, "op");
  appendJSONString(head_, op.name);
}

// The text the next field goes into, with its key written: the head until the item,
// the tail after it.
std::string& OpWriter::nextField() {
  assert(next_ < op_.fieldCount && "more fields than the op lists");
  std::string& out = itemWritten_ ? tail_ : head_;
  out += ',';
  appendJSONKey(out, op_.field(next_++));
  return out;
}

OpWriter& OpWriter::number(std::int64_t value) {
  appendJSONInt(nextField(), value);
  return *this;
}

OpWriter& OpWriter::text(std::string_view value) {
  appendJSONString(nextField(), value);
  return *this;
}

OpWriter& OpWriter::flag(bool value) {
  appendJSONBool(nextField(), value);
  return *this;
}

OpWriter& OpWriter::item() {
  assert(!itemWritten_ && "one item per op");
  nextField();
  itemWritten_ = true;
  return *this;
}

}  // namespace corvelanter
