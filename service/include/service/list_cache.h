// Whole list answers kept as the store made them, so that a table that has
// not changed since its last list is answered from memory rather than read
// and encoded again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::service {

enum class ListKind : uint8_t { OneTime, Recurring, Results };

// Not locked: its owner calls it under the lock that orders the store's
// reads and writes. A list is kept for the store's generation it was read
// at, and only ever found for that same generation: every write moves the
// generation on, so nothing written since can be missing from what is
// found. The rooms of lists let go are kept for the next list recorded:
// new rooms of a list's size cost a cold list a third of its time in page
// faults. Lists kept, the one being recorded and the rooms kept take at most
// `capBytes` in all; a list that does not fit is not kept.
class ListCache {
 public:
  // One piece of a list: its records joined by commas, the last record's
  // sequence number, and whether it ends the list.
  struct Piece {
    std::string rows;
    int64_t lastSeq = 0;
    bool done = false;
  };
  // Rooms given up for the cap: freed by the caller once its lock is released.
  using Freed = std::vector<std::string>;

  explicit ListCache(size_t capBytes) : cap_(capBytes) {}

  // Piece `index` of the list of `kind` in pieces of `pieceBytes`, kept at
  // `generation`, if it is the one that follows the record `afterSeq` (0
  // before the first); null when there is none.
  const Piece* find(ListKind kind, uint64_t generation, size_t pieceBytes, size_t index, int64_t afterSeq) const;
  // Starts recording a list read from its first piece on at `generation`:
  // a ticket, 0 when another is being recorded.
  uint64_t begin(ListKind kind, uint64_t generation, size_t pieceBytes);
  // A room to copy the recording's next piece into (empty, its capacity
  // kept): one let go by an earlier list, if there is one.
  std::string room();
  // Adds the next piece to the recording `ticket`, read and encoded while
  // the store stayed at `generation`. False once the recording is given up:
  // the generation moved, the cap was reached, or it is not the recording
  // any more. The piece that ends the list makes it kept.
  bool add(uint64_t ticket, uint64_t generation, Piece piece, Freed& freed);
  // Gives up the recording `ticket`, if it still is the recording.
  void abandon(uint64_t ticket);
  // Lets go of every list kept at another generation than `generation`.
  void forgetOlderThan(uint64_t generation);
  // Bytes held: the lists' rooms, the recording's and those kept for reuse.
  size_t bytes() const;

 private:
  struct List {
    ListKind kind;
    uint64_t generation;
    size_t pieceBytes;  // the budget its pieces were made with
    std::vector<Piece> pieces;
  };
  void letGo(std::unique_ptr<List>& list);

  const size_t cap_;
  std::array<std::unique_ptr<List>, 3> kept_;
  std::unique_ptr<List> recording_;
  uint64_t ticket_ = 0;  // of the recording, if any
  uint64_t lastTicket_ = 0;
  std::vector<std::string> spare_;
  size_t bytes_ = 0;
};

}  // namespace quarn::service
