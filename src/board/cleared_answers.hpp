#pragma once
// The answers that were still streaming when the board was cleared. The user
// cleared them away: their later pieces must not bring them back as a card without
// its question. Anything else under the same id is let in.
//
// The rule, for a push under a remembered id:
//   - a further piece of the cleared answer is refused: it carries no question or
//     the cleared one, and its answer goes on from what the cleared answer held
//     (every push carries the whole answer so far, so it starts with that text).
//     Its last piece (streaming false) is refused too, and then the id is
//     forgotten: nothing more will come;
//   - anything else is a new question under a reused id (ids from a counter that
//     restarts, say): it gets in, and the id is forgotten.
// A clear adds the answers streaming at that moment and keeps those remembered at
// earlier clears, so a second clear does not let the first one's answers back.
// Only the id and hashes of the texts are kept, so a clear frees the answers'
// memory; at most `capacity` ids are kept, and past that the oldest go first.
//
// Not thread-safe: the hub holds it under its lock.

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>

namespace corvelanter {

class ClearedAnswers {
 public:
  explicit ClearedAnswers(std::size_t capacity) : capacity_(capacity) {}

  // An answer still streaming under `id` has just been cleared away.
  void remember(std::string_view id, std::string_view question, std::string_view answer);

  // True when a push is a further piece of a cleared answer and must be refused;
  // forgets the id at the answer's last piece and at a new question under it.
  bool refuses(std::string_view id, std::string_view question, std::string_view answer, bool streaming);

  // Forgets these ids: their answers are back on the board (a clear undone).
  void forget(std::span<const std::string> ids);

  std::size_t size() const { return answers_.size(); }

 private:
  struct Cleared {
    std::string id;
    std::size_t questionHash;
    std::size_t answerBytes;  // the answer's length at the clear
    std::size_t answerHash;   // of those bytes
  };
  std::deque<Cleared>::iterator find(std::string_view id);

  std::size_t capacity_;
  std::deque<Cleared> answers_;  // the oldest clear first
};

}  // namespace corvelanter
