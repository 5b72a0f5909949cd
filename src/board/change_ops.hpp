#pragma once
// The change vocabulary: every way the board changes, as the change stream
// (`GET /api/events?changes=1`) tells its followers. This list is the one source;
// every other place that speaks it is checked against it by a test:
//   - the hub writes each op through OpWriter below (board/hub.cpp);
//   - the page applies each op (CHANGE_OPS in web/board-model.js), checked by
//     tests/js/change-ops.test.mjs;
//   - the test model of a page applies each op (tests/cpp/support/change_model.cpp),
//     checked by tests/cpp/board/change_ops_test.cpp, which also checks that the hub
//     writes each op's fields exactly as listed;
//   - docs/api.md describes them for readers.
// HACKING.md says how to add one.
//
// A change's JSON is one object: "change" (its number) and "base" (the number it
// applies on), "op" and the op's fields in the order listed, then "sequence" and
// "updatedAt" of the board after it.
//
// Keep each op on one line of the form below: the page's test reads the ops from
// this file by that form (kName{"op", {"field", ...}}), so it needs no C++ build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvelanter {

struct StoredItem;

// One op: its name on the wire and its fields, in the order they are written.
struct ChangeOp {
  std::string_view name;
  std::array<std::string_view, 4> fieldNames{};  // the first fieldCount are used
  std::size_t fieldCount = 0;

  constexpr ChangeOp(std::string_view opName, std::initializer_list<std::string_view> fields) : name(opName) {
    for (std::string_view f : fields) fieldNames[fieldCount++] = f;
  }
  constexpr std::string_view field(std::size_t i) const { return fieldNames[i]; }
};

// clang-format off
inline constexpr ChangeOp kAddOp{"add", {"item", "dropOldest"}};                         // a new item first; the last one dropped when the board was full
inline constexpr ChangeOp kUpdateOp{"update", {"at", "item"}};                           // the item at a position replaced whole
inline constexpr ChangeOp kAppendOp{"append", {"at", "id", "text", "streaming"}};        // text added to the answer at a position
inline constexpr ChangeOp kClearOp{"clear", {}};                                         // every item gone
inline constexpr ChangeOp kAcceptingOp{"accepting", {"accepting"}};                      // the accept switch set
// clang-format on

inline constexpr std::array<ChangeOp, 5> kChangeOps{kAddOp, kUpdateOp, kAppendOp, kClearOp, kAcceptingOp};

// Writes one op's part of a change's JSON: `"op":"name"` and then its fields, each
// under the name the list gives it, in the list's order. An item is not copied into
// the text: the text stops before it (head) and goes on after it (tail), and the
// item's own JSON is sent between them.
class OpWriter {
 public:
  OpWriter(const ChangeOp& op, std::size_t room = 0);

  OpWriter& number(std::int64_t value);
  OpWriter& text(std::string_view value);
  OpWriter& flag(bool value);
  // The field whose value is the item's JSON; at most one per op.
  OpWriter& item();

  // Every field of the op must have been written (checked in debug builds).
  std::string& head() { return head_; }
  std::string& tail() { return tail_; }
  bool complete() const { return next_ == op_.fieldCount; }

 private:
  std::string& nextField();

  const ChangeOp& op_;
  std::size_t next_ = 0;
  bool itemWritten_ = false;
  std::string head_;
  std::string tail_;
};

}  // namespace corvelanter
