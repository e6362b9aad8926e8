// A list decoded while its body arrives in pieces must come out exactly as
// the same bytes decoded whole: the same records, or the same error,
// whether its length was announced or not, and whether its records are
// kept or lent one at a time (RecordStream). The first input byte picks the
// piece size; the rest is the body.
#include <cstdint>
#include <string>

#include "records/types.h"
#include "fuzz_util.h"
#include "../tests/records/pieces.h"

namespace {

using namespace quarn::records;
using quarn::ReplyBuffer;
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
void compare(std::string_view body, std::size_t piece) {
  const std::string want = described(DecodeWhole<L>(body));
  const std::string got = described(DecodeInPieces<L>(body, piece, piece % 2 == 0));
  if (got != want) Violated("pieces differ from the whole body", got + "\n--- whole:\n" + want);
  std::string lent;
  const auto streamed = DecodeInPieces<RecordStream<typename L::value_type>>(
      body, piece, piece % 2 == 1, [&](const typename L::value_type& r) {
        lent += text(EncodeJSON(r)) + "\n";
        return true;
      });
  if (!streamed) lent = "error: " + streamed.error().message;
  if (lent != want) Violated("records lent differ from the whole body", lent + "\n--- whole:\n" + want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::string_view body = quarn::fuzz::AsText(data + 1, size - 1);
  compare<OneTimeScheduleList>(body, piece);
  compare<RecurringScheduleList>(body, piece);
  compare<ExecutionResultList>(body, piece);
  return 0;
}
