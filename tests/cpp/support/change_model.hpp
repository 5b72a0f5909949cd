#pragma once
// What a page does with the change stream, written the plain way: a model of the
// board that takes whole `board` events and applies `change` events on top, refusing
// any change that does not fit the board it holds. Tests compare the model with
// GET /api/state. It applies each op of the list in board/change_ops.hpp, one rule
// per op (change_model.cpp); a test holds the two lists to each other.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace corvelanter::test_support {

class ChangeModel {
 public:
  // Applies one event of the change stream ("board", "change" or "ping"). Returns the
  // reason when the event does not fit (a wrong base, position or id, bad JSON).
  std::optional<std::string> apply(std::string_view kind, std::string_view data);

  // The change number of the board held; -1 before the first board.
  std::int64_t change() const { return change_; }
  const boost::json::value& board() const { return board_; }
  // How many whole boards and changes were applied so far.
  int boards() const { return boards_; }
  int changes() const { return changes_; }

  // The names of the ops the model applies.
  static std::vector<std::string_view> ops();

 private:
  std::optional<std::string> applyBoard(const boost::json::object& event);
  std::optional<std::string> applyChange(const boost::json::object& event);

  boost::json::value board_;
  std::int64_t change_ = -1;
  int boards_ = 0;
  int changes_ = 0;
};

// The JSON text parsed, for comparing boards as values.
boost::json::value parsedJSON(std::string_view text);

}  // namespace corvelanter::test_support
