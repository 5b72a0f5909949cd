#pragma once
// The answers that were still streaming when the board was cleared. The user
// cleared them away: their later pieces must not bring them back as a card without
// its question. A new question under the same id is let in.
//
// The rule, for a push under a remembered id:
//   - a push with no question, or with the cleared one, is a further piece of the
//     cleared answer and is refused, whatever its answer text: the first real text
//     after a placeholder ("正在生成…") does not go on from the placeholder, and an
//     assistant may send its question with every piece. The last piece (streaming
//     false) is refused too, and the id stays remembered: a late duplicate or a
//     retried earlier piece may still come after it;
//   - a push with a non-empty question different from the cleared one is a new
//     question under a reused id (ids from a counter that restarts, say): it gets
//     in, and the id is forgotten.
// A clear adds the answers streaming at that moment and keeps those remembered at
// earlier clears, so a second clear does not let the first one's answers back.
// Only the id and a hash of the question are kept, so a clear frees the answers'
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

  // An answer still streaming under `id` to `question` has just been cleared away.
  void remember(std::string_view id, std::string_view question);

  // True when a push is a further piece of a cleared answer and must be refused;
  // forgets the id at a new question under it.
  bool refuses(std::string_view id, std::string_view question);

  // Forgets these ids: their answers are back on the board (a clear undone).
  void forget(std::span<const std::string> ids);

  std::size_t size() const { return answers_.size(); }

 private:
  struct Cleared {
    std::string id;
    std::size_t questionHash;
  };
  std::deque<Cleared>::iterator find(std::string_view id);

  std::size_t capacity_;
  std::deque<Cleared> answers_;  // the oldest clear first
};

}  // namespace corvelanter
