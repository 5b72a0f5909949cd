/*
 * Gathers raw item pointers in a set and sums the items a given board lacks, matching by address,
 * not by text; whatever was added must stay alive until the sum is taken.
 */
#include "events/held_items.hpp"

namespace corvelanter {

namespace {
std::size_t itemBytes(const StoredItem& s) { return s.json.size() + s.item.answer.size() + s.item.question.size(); }
}  // namespace

void HeldItems::addItem(const StoredItem* item) {
  if (item != nullptr) items_.insert(item);
}

void HeldItems::addBoard(const Snapshot& board) {
  for (const ItemRef& item : board.items) addItem(item.get());
}

void HeldItems::addChange(const Change& change) {
  changeBytes_ += change.head.size() + change.tail.size();
  addItem(change.item.get());
  if (change.board) addBoard(*change.board);
}

std::size_t HeldItems::bytesBeyond(const Snapshot& current) const {
  std::unordered_set<const StoredItem*> kept;
  kept.reserve(current.items.size());
  for (const ItemRef& item : current.items) kept.insert(item.get());
  // Change texts count in full: with 100 bytes of them, a kept item of 500 and a gone one of 300,
  // the result is 400.
  std::size_t bytes = changeBytes_;
  for (const StoredItem* item : items_)
    if (!kept.contains(item)) bytes += itemBytes(*item);
  return bytes;
}

}  // namespace corvelanter
