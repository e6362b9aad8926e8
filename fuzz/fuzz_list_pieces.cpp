// A list decoded while its body arrives in pieces must come out exactly as
// the same bytes decoded whole: the same records, or the same error,
// whether its length was announced or not. The first input byte picks the
// piece size; the rest is the body.
#include <cstdint>
#include <string>

#include "client/types.h"
#include "fuzz_util.h"
#include "../tests/client/pieces.h"

namespace {

using namespace quarn::client;
using quarn::fuzz::Violated;

std::string text(const std::string& json) { return json; }
std::string text(const quarn::Result<std::string>& json) { return json ? *json : "!" + json.error().message; }

template <class L>
std::string described(const quarn::Result<L>& got) {
  if (!got) return "error: " + got.error().message;
  std::string out;
  for (const auto& r : *got) out += text(EncodeJSON(r)) + "\n";
  return out;
}

template <class L>
void compare(std::string_view body, std::size_t piece, quarn::Result<L> (*whole)(std::string)) {
  const std::string want = described(whole(std::string(body)));
  ListSink<L> sink;
  std::string room;
  room.reserve(body.size());
  Pieces source(body, piece);
  sink.Take(std::move(room), piece % 2 ? 0 : body.size(), source);
  const std::string got = described(std::move(sink).Get());
  if (got != want) Violated("pieces differ from the whole body", got + "\n--- whole:\n" + want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::string_view body = quarn::fuzz::AsText(data + 1, size - 1);
  compare(body, piece, DecodeOneTimeScheduleList);
  compare(body, piece, DecodeRecurringScheduleList);
  compare(body, piece, DecodeExecutionResultList);
  return 0;
}
