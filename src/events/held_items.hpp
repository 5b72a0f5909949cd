#pragma once
// What a follower that lags holds for no one else: the item texts of the boards and
// changes it is still sending that the board as it stands no longer has (answers
// replaced since, items pushed off the end, a board cleared). Those bytes are memory
// that only this follower keeps alive; everything the current board still has is
// shared with every other reader and costs nothing more.

#include <cstddef>
#include <unordered_set>

#include "board/hub.hpp"

namespace corvelanter {

class HeldItems {
 public:
  void addBoard(const Snapshot& board);
  void addChange(const Change& change);

  // Bytes of the items added that `current` does not hold (each item once).
  std::size_t bytesBeyond(const Snapshot& current) const;

 private:
  void addItem(const StoredItem* item);
  std::unordered_set<const StoredItem*> items_;
  std::size_t changeBytes_ = 0;  // the changes' own texts
};

}  // namespace corvelanter
