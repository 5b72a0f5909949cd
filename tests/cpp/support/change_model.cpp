/*
 * Replays board and change events onto a JSON copy of the board and answers with a reason in words
 * when one does not fit. apply parses the payload, then applyBoard replaces the copy whole, or
 * applyChange checks the change's numbers and picks a rule from kOpRules by name. The rule edits
 * the items array in place, after which applyChange refreshes the fields that follow from it. The
 * number held in change_ ties the steps together: a change is taken on exactly that number, and a
 * board must come first.
 */
#include "support/change_model.hpp"

#include <boost/json.hpp>

namespace corvelanter::test_support {

namespace json = boost::json;

// Bad JSON gives a null value instead of an exception, the same value as the text null; apply
// turns both away because neither is an object.
json::value parsedJSON(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return json::value();
  return v;
}

std::optional<std::string> ChangeModel::apply(std::string_view kind, std::string_view data) {
  // Compared as text, not as JSON, so "{ }" or empty data is also reported.
  if (kind == "ping") return data == "{}" ? std::nullopt : std::optional<std::string>("ping data " + std::string(data));
  const json::value event = parsedJSON(data);
  if (!event.is_object()) return "not a JSON object: " + std::string(data.substr(0, 200));
  if (kind == "board") return applyBoard(event.as_object());
  if (kind == "change") return applyChange(event.as_object());
  return "unexpected event " + std::string(kind);
}

std::optional<std::string> ChangeModel::applyBoard(const json::object& event) {
  if (!event.contains("change") || !event.contains("heartbeatMs") || !event.contains("board"))
    return "board event without change, heartbeatMs or board";
  board_ = event.at("board");
  // Taken without comparing it to the number held, so a board can restart the count at a higher or
  // a lower number.
  change_ = event.at("change").as_int64();
  ++boards_;
  return std::nullopt;
}

namespace {

using Reason = std::optional<std::string>;

// The item at the change's "at", when it is on the board and has the id the change
// names ("id" of the change, or of the change's item); else null, with why in words
// that start with `what`.
json::object* itemAt(json::array& items, const json::object& event, const json::value& id, std::string_view what,
                     Reason& why) {
  const std::int64_t at = event.at("at").as_int64();
  // Valid positions run from 0 to size - 1: with 3 items, at 3 is refused. This must come before
  // the indexing below.
  if (at < 0 || static_cast<std::size_t>(at) >= items.size()) {
    why = "position " + std::to_string(at) + " not on the board";
    return nullptr;
  }
  json::object& item = items[static_cast<std::size_t>(at)].as_object();
  // An item without an id, or a change that names none, never matches; the presence test comes
  // first because at() throws on a missing key.
  if (item.if_contains("id") == nullptr || id.is_null() || item.at("id") != id) {
    why = std::string(what) + " another id at " + std::to_string(at);
    return nullptr;
  }
  return &item;
}

Reason applyAdd(json::object&, json::array& items, const json::object& event) {
  // New items go to the front, which is why pop_back below removes the oldest and applyChange
  // takes the front as current.
  items.insert(items.begin(), event.at("item"));
  if (event.at("dropOldest").as_bool()) {
    // Counted after the insert, so a size of 1 means the board was empty before.
    if (items.size() < 2) return "dropOldest on a board without an old item";
    items.pop_back();
  }
  return std::nullopt;
}

Reason applyUpdate(json::object&, json::array& items, const json::object& event) {
  const json::value& next = event.at("item");
  // A missing id is passed on as null, which itemAt refuses. As the ids must be equal, an update
  // can replace the other fields but not the id.
  const json::value* id = next.as_object().if_contains("id");
  Reason why;
  json::object* item = itemAt(items, event, id ? *id : json::value(), "update of", why);
  if (item == nullptr) return why;
  *item = next.as_object();
  return std::nullopt;
}

Reason applyAppend(json::object&, json::array& items, const json::object& event) {
  Reason why;
  json::object* item = itemAt(items, event, event.at("id"), "append to", why);
  if (item == nullptr) return why;
  std::string answer(item->at("answer").as_string());
  answer += event.at("text").as_string();
  (*item)["answer"] = answer;
  // "streaming" is present only while true; "receivedAt" stays the last key.
  json::object rebuilt;
  // Boost.JSON objects keep insertion order and a new key goes last, so the item is copied field
  // by field to put "streaming" just before "receivedAt". The old flag is dropped first: with
  // streaming false, answer, streaming, receivedAt becomes answer, receivedAt.
  for (const auto& field : *item) {
    if (field.key() == "streaming") continue;
    if (field.key() == "receivedAt" && event.at("streaming").as_bool()) rebuilt["streaming"] = true;
    rebuilt[field.key()] = field.value();
  }
  *item = std::move(rebuilt);
  return std::nullopt;
}

Reason applyClear(json::object&, json::array& items, const json::object&) {
  items.clear();
  return std::nullopt;
}

Reason applyAccepting(json::object& board, json::array&, const json::object& event) {
  board["accepting"] = event.at("accepting");
  return std::nullopt;
}

// One row per op of the list in board/change_ops.hpp, which a test holds this
// table to.
struct OpRule {
  std::string_view name;
  // Returns nullopt when applied, else the reason. The signature is shared so that one table can
  // hold the rules; each leaves the parameters it does not need unnamed.
  Reason (*apply)(json::object& board, json::array& items, const json::object& event);
};
constexpr OpRule kOpRules[] = {
    {"add", applyAdd},     {"update", applyUpdate},       {"append", applyAppend},
    {"clear", applyClear}, {"accepting", applyAccepting},
};

}  // namespace

// Read from the table that applyChange dispatches on, so a new row shows up here by itself.
std::vector<std::string_view> ChangeModel::ops() {
  std::vector<std::string_view> names;
  for (const OpRule& rule : kOpRules) names.push_back(rule.name);
  return names;
}

std::optional<std::string> ChangeModel::applyChange(const json::object& event) {
  if (change_ < 0) return "a change before any board";
  const std::int64_t change = event.at("change").as_int64();
  const std::int64_t base = event.at("base").as_int64();
  // With 7 held, base 7 and change 8 pass; base 6 with change 7 (a repeat) and base 7 with change
  // 9 (a gap) are refused.
  if (base != change_ || change != base + 1)
    return "change " + std::to_string(change) + " on base " + std::to_string(base) + ", model holds " +
           std::to_string(change_);
  json::object& board = board_.as_object();
  json::array& items = board["items"].as_array();
  const json::string& op = event.at("op").as_string();
  const OpRule* rule = nullptr;
  for (const OpRule& r : kOpRules)
    if (r.name == op) rule = &r;
  if (rule == nullptr) return "unknown op " + std::string(op);
  // A refusal returns before the number moves, so change_ still names the last event accepted.
  if (auto why = rule->apply(board, items, event)) return why;
  // A copy of the first item, not a link to it, so it is set again after each op; an empty board
  // has null here.
  board["current"] = items.empty() ? json::value(nullptr) : items.front();
  board["sequence"] = event.at("sequence");
  board["updatedAt"] = event.at("updatedAt");
  change_ = change;
  ++changes_;
  return std::nullopt;
}

}  // namespace corvelanter::test_support
