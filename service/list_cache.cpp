#include "service/list_cache.h"

namespace quarn::service {

const ListCache::Piece* ListCache::find(ListKind kind, uint64_t generation, size_t pieceBytes, size_t index,
                                        int64_t afterSeq) const {
  const auto& l = kept_[static_cast<size_t>(kind)];
  if (!l || l->generation != generation || l->pieceBytes != pieceBytes || index >= l->pieces.size()) return nullptr;
  if (afterSeq != (index == 0 ? 0 : l->pieces[index - 1].lastSeq)) return nullptr;
  return &l->pieces[index];
}

uint64_t ListCache::begin(ListKind kind, uint64_t generation, size_t pieceBytes) {
  if (recording_) return 0;
  recording_ = std::make_unique<List>(List{kind, generation, pieceBytes, {}});
  ticket_ = ++lastTicket_;
  return ticket_;
}

std::string ListCache::room() {
  if (spare_.empty()) return {};
  std::string r = std::move(spare_.back());
  spare_.pop_back();
  bytes_ -= r.capacity();
  return r;
}

bool ListCache::add(uint64_t ticket, uint64_t generation, Piece piece, Freed& freed) {
  forgetOlderThan(generation);
  if (ticket == 0 || ticket != ticket_) {
    freed.push_back(std::move(piece.rows));
    return false;
  }
  // A list made again at the same generation (in pieces of another size)
  // replaces the one kept.
  letGo(kept_[static_cast<size_t>(recording_->kind)]);
  const size_t held = piece.rows.capacity();
  while (bytes_ + held > cap_ && !spare_.empty()) {
    bytes_ -= spare_.back().capacity();
    freed.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  if (bytes_ + held > cap_) {
    freed.push_back(std::move(piece.rows));
    abandon(ticket);
    return false;
  }
  bytes_ += held;
  const bool done = piece.done;
  recording_->pieces.push_back(std::move(piece));
  if (done) {
    kept_[static_cast<size_t>(recording_->kind)] = std::move(recording_);
    ticket_ = 0;
  }
  return true;
}

void ListCache::abandon(uint64_t ticket) {
  if (ticket == 0 || ticket != ticket_) return;
  letGo(recording_);
  ticket_ = 0;
}

void ListCache::forgetOlderThan(uint64_t generation) {
  for (auto& l : kept_) {
    if (l && l->generation != generation) letGo(l);
  }
  if (recording_ && recording_->generation != generation) abandon(ticket_);
}

void ListCache::letGo(std::unique_ptr<List>& list) {
  if (!list) return;
  // Counted already: the rooms only change hands.
  for (auto& p : list->pieces) {
    p.rows.clear();
    spare_.push_back(std::move(p.rows));
  }
  list.reset();
}

size_t ListCache::bytes() const { return bytes_; }

}  // namespace quarn::service
