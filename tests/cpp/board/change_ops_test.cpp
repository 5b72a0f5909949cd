// The list of change ops against the places that speak it on the C++ side: the hub
// must write every op with exactly the fields the list gives, in its order, and the
// test model of a page must apply every op of the list and no other. (The page's own
// table is held to the list by tests/js/change-ops.test.mjs.)

#include "board/change_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "board/hub.hpp"
#include "support/change_model.hpp"

namespace corvelanter {
namespace {

std::string changeJSON(const Change& change) {
  std::string out;
  for (std::string_view piece : change.jsonPieces()) out += piece;
  return out;
}

// A board with one streaming item "s" on it, where each row makes one change.
struct Row {
  const char* name;
  std::string_view op;
  std::function<void(Hub&)> change;
};

std::vector<Row> rows() {
  return {
      {"a new item", kAddOp.name, [](Hub& h) { h.Push("n", "q2", "a", 0, false); }},
      {"a new item on a full board", kAddOp.name,
       [](Hub& h) {
         for (std::size_t i = 0; i < Hub::maxItems; ++i) h.Push("", "q", "filler", 0, false);
         h.Push("n", "q2", "a", 0, false);
       }},
      {"an item changed whole", kUpdateOp.name, [](Hub& h) { h.Push("s", "another question", "x", 0, true); }},
      {"an answer that grew", kAppendOp.name, [](Hub& h) { h.Push("s", "q", "half and more", 0, false); }},
      {"a clear", kClearOp.name, [](Hub& h) { h.Clear(); }},
      {"the switch", kAcceptingOp.name, [](Hub& h) { h.SetAccepting(false); }},
  };
}

TEST(ChangeOps, TheHubWritesEveryOpWithExactlyItsListedFields) {
  std::set<std::string_view> seen;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    Hub hub;
    hub.Push("s", "q", "half", 0, true);
    auto queue = hub.Subscribe(Hub::maxItems + 2);
    row.change(hub);
    ChangeRef last;
    while (auto c = queue->take()) last = c;
    ASSERT_NE(last, nullptr);
    const boost::json::value parsed = test_support::parsedJSON(changeJSON(*last));
    ASSERT_TRUE(parsed.is_object()) << changeJSON(*last);

    const auto op =
        std::find_if(kChangeOps.begin(), kChangeOps.end(), [&](const ChangeOp& o) { return o.name == row.op; });
    ASSERT_NE(op, kChangeOps.end());
    std::vector<std::string> expected{"change", "base", "op"};
    for (std::size_t i = 0; i < op->fieldCount; ++i) expected.emplace_back(op->field(i));
    expected.insert(expected.end(), {"sequence", "updatedAt"});
    std::vector<std::string> keys;
    for (const auto& field : parsed.as_object()) keys.emplace_back(field.key());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(parsed.at("op").as_string(), row.op);
    seen.insert(row.op);
  }
  // A new op in the list needs a row here that makes it.
  for (const ChangeOp& op : kChangeOps) EXPECT_TRUE(seen.contains(op.name)) << "no row makes op " << op.name;
}

TEST(ChangeOps, TheTestModelAppliesEveryOpOfTheListAndNoOther) {
  std::set<std::string_view> listed;
  for (const ChangeOp& op : kChangeOps) listed.insert(op.name);
  const auto modelled = test_support::ChangeModel::ops();
  EXPECT_EQ(std::set<std::string_view>(modelled.begin(), modelled.end()), listed);
  EXPECT_EQ(listed.size(), kChangeOps.size()) << "an op listed twice";
}

}  // namespace
}  // namespace corvelanter
