// The replies of types.h from their bodies, and the request bodies the
// local service reads.
#include "list_decoder.h"


namespace quarn::records {

namespace {

// A request body owns its text: it is decoded from a copy of the input.
template <class R>
Result<R> decodeOwned(std::string_view json) {
  ReplyBuffer buffer(json.size());
  TextSource source(json);
  // Repairs make a text at most three times its JSON form.
  Decoder<R> decoder(buffer, &source, nullptr, Texts::InPlace, 4 * json.size() + 64);
  if (auto st = decoder.lead(); !st) return std::unexpected(st.error());
  R r;
  if (auto st = decoder.one(r); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace

template <class R>
struct Decoding<Reply<R>> {
  static Result<Reply<R>> Run(ReplyBuffer body, std::size_t, BodySource& source, std::size_t limit,
                              const EachRecord<R>& each) {
    Reply<R> reply;
    reply.body_ = std::move(body);
    Decoder<R> decoder(reply.body_, &source, &reply.arena_, Texts::InPlace, limit);
    if (auto st = decoder.lead(); !st) return std::unexpected(st.error());
    if (auto st = decoder.one(*reply.record_); !st) return std::unexpected(st.error());
    if (each) each(*reply);
    return reply;
  }
};

template <class R>
struct Decoding<RecordList<R>> {
  static Result<RecordList<R>> Run(ReplyBuffer body, std::size_t length, BodySource& source, std::size_t limit,
                                   const EachRecord<R>& each) {
    RecordList<R> list;
    list.body_ = std::move(body);
    // Room for as many records as the reply may hold: address space, which
    // costs memory only where records are written.
    list.records_ = Records<R>(limit / sizeof(R), ReplyHugeFrom(length));
    Decoder<R> decoder(list.body_, &source, &list.arena_, Texts::Packed, limit);
    decoder.onEach(&each);
    if (auto st = decoder.lead(); !st) return std::unexpected(st.error());
    if (auto st = decoder.list(list.records_); !st) return std::unexpected(st.error());
    // Past the packed texts lies only input already read.
    list.body_.Shrink(decoder.kept());
    return list;
  }
};

template <class R>
struct Decoding<RecordStream<R>> {
  static Result<RecordStream<R>> Run(ReplyBuffer body, std::size_t, BodySource& source, std::size_t limit,
                                     const TakeRecord<R>& take) {
    RecordStream<R> stream;
    TextArena arena;
    Decoder<R> decoder(body, &source, &arena, Texts::Window, limit);
    if (auto st = decoder.lead(); !st) return std::unexpected(st.error());
    static const TakeRecord<R> kDrop = [](const R&) { return true; };
    if (auto st = decoder.stream(take ? take : kDrop, stream.size_); !st) return std::unexpected(st.error());
    return stream;
  }
};

template <class T>
void ReplySink<T>::Take(ReplyBuffer body, std::size_t length, BodySource& source, std::size_t limit) {
  taken_ = Decoding<T>::Run(std::move(body), length, source, limit, each_);
}

template <class T>
Result<T> ReplySink<T>::Get(std::string_view returned, std::size_t limit) && {
  if (!taken_) {
    TextSource source(returned);
    Take(ReplyBuffer(returned.size(), ReplyHugeFrom(returned.size())), returned.size(), source, limit);
  }
  return std::move(*taken_);
}

template class ReplySink<OneTimeScheduleReply>;
template class ReplySink<RecurringScheduleReply>;
template class ReplySink<ExecutionResultReply>;
template class ReplySink<OneTimeScheduleList>;
template class ReplySink<RecurringScheduleList>;
template class ReplySink<ExecutionResultList>;
template class ReplySink<OneTimeScheduleStream>;
template class ReplySink<RecurringScheduleStream>;
template class ReplySink<ExecutionResultStream>;

Result<OneTimeScheduleCreate> DecodeOneTimeScheduleCreate(std::string_view json) {
  return decodeOwned<OneTimeScheduleCreate>(json);
}
Result<RecurringScheduleCreate> DecodeRecurringScheduleCreate(std::string_view json) {
  return decodeOwned<RecurringScheduleCreate>(json);
}

}  // namespace quarn::records
