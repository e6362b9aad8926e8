#include "term/table.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "term/output.h"
#include "term/width.h"

namespace quarn::term {
namespace {

std::string Render(const Table& table, bool eastAsian = false) {
  StringOutput out, err;
  Console console{out, err, false, eastAsian};
  table.Render(console);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(Table, OneTimeListExample) {
  Table table{"Schedule ID", "Agent ID", "Execute At", "Message"};
  table.AddRow({"s1", "agent-7", "2025-11-12T19:30:00Z", "Hello"});
  EXPECT_EQ(Render(table),
            "SCHEDULE ID\tAGENT ID\tEXECUTE AT          \tMESSAGE \n"
            "s1         \tagent-7 \t2025-11-12T19:30:00Z\tHello  \t\n");
}

TEST(Table, Layouts) {
  // A 51-byte message of CJK characters, cut at byte 47 inside the 16th.
  std::string cjk;
  for (int i = 0; i < 17; ++i) cjk += "日";
  std::string cut = cjk;
  cut = std::string(truncateInPlace(std::span<char>(cut), 50));
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    bool eastAsian;
    std::string want;
  } cases[] = {
      {"tall cell: other cells blank, TAB after every cell",
       {"Id", "Note"},
       {{"a", "one\nlonger"}, {"b", "x"}},
       false,
       "ID\tNOTE   \n"
       "a \tone   \t\n"
       "  \tlonger\t\n"
       "b \tx     \t\n"},
      {"trailing LF gives an empty last line",
       {"K", "V"},
       {{"k\n", "v"}},
       false,
       "K\tV \nk\tv\t\n \t \t\n"},
      {"multi-line header",
       {"Top\nlow", "B"},
       {{"x", "y"}},
       false,
       "TOP\tB \nLOW\t  \nx  \ty\t\n"},
      {"CJK counts two columns", {"N", "M"}, {{"日本", "x"}}, false, "N   \tM \n日本\tx\t\n"},
      {"combining accent counts nothing", {"Name"}, {{"e\u0301"}}, false, "NAME \ne\u0301   \t\n"},
      {"ambiguous, narrow mode", {"X"}, {{"±"}}, false, "X \n±\t\n"},
      {"ambiguous, East Asian mode", {"X"}, {{"±"}}, true, "X  \n±\t\n"},
      {"private use, East Asian mode", {"P"}, {{"\ue000"}, {"p"}}, true, "P  \n\ue000\t\np \t\n"},
      {"colour escapes are printed but not measured",
       {"Status"},
       {{"\x1b[32mok\x1b[0m"}},
       false,
       "STATUS \n\x1b[32mok\x1b[0m    \t\n"},
      {"broken bytes, narrow mode: 30 + 2 + 3 columns", {"M"}, {{cut}}, false,
       "M" + std::string(34, ' ') + " \n" + cut + "\t\n"},
      {"broken bytes, East Asian mode: 30 + 4 + 3 columns", {"M"}, {{cut}}, true,
       "M" + std::string(36, ' ') + " \n" + cut + "\t\n"},
      {"header text formatted, width from the raw header",
       {"_", "created_at", "v1.5"},
       {{"", "", ""}},
       false,
       " \tCREATED AT\tV1.5 \n \t          \t    \t\n"},
      {"missing cells are empty, extra cells dropped",
       {"A", "B"},
       {{"1"}, {"1", "2", "3"}},
       false,
       "A\tB \n1\t \t\n1\t2\t\n"},
      {"no rows: header only", {"Only"}, {}, false, "ONLY \n"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> headers(c.headers.begin(), c.headers.end());
    Table table(headers);
    for (const auto& row : c.rows) table.AddRow(std::vector<std::string_view>(row.begin(), row.end()));
    EXPECT_EQ(Render(table, c.eastAsian), c.want) << c.name;
  }
}

TEST(Table, LargeOutputKeepsEveryByte) {
  // Far more than one write piece, so the pieces' seams are inside the text.
  Table table{"Id", "Value"};
  std::string want = "ID   \tVALUE \n";
  for (int i = 0; i < 20000; ++i) {
    const std::string id = std::to_string(i);
    const std::string value = i % 7 == 0 ? "seven\nmore" : "v";
    table.AddRow({id, value});
    want += id + std::string(5 - id.size(), ' ') + "\t";
    want += i % 7 == 0 ? "seven\t\n     \tmore \t\n" : "v    \t\n";
  }
  EXPECT_EQ(Render(table), want);
}

TEST(Table, BorrowedRowsRenderAsCopiedOnes) {
  // Cells of sixteen bytes and more with one byte that is not printable
  // ASCII at the start, the middle and the end, beside plain ones.
  const std::string plain(40, 'p');
  const std::vector<std::string> texts = {
      "",          "short",          plain,          "\x1b[1m" + plain, plain + "\x7f",
      "x\ty" + plain, plain + "\x01", plain.substr(0, 17) + "\xe4\xb8\xad" + plain.substr(0, 3),
      // From eight to fifteen bytes.
      "abc\x7f" "defgh", "\x01" + plain.substr(0, 10), plain.substr(0, 10) + "\xc3\xa9", plain.substr(0, 12)};
  Table copied{"A", "B"};
  Table borrowed{"A", "B"};
  borrowed.Reserve(texts.size() + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& other = texts[(i + 3) % texts.size()];
    copied.AddRow({texts[i], other});
    borrowed.AddBorrowedRow({texts[i], other});
  }
  const std::string tall = plain.substr(0, 20) + "\n" + plain;
  copied.AddRow({tall, "t"});
  borrowed.AddBorrowedRow({tall, "t"});
  EXPECT_EQ(Render(borrowed), Render(copied));
  EXPECT_EQ(borrowed.Rows(), texts.size() + 1);

  // The same rows read from records through a cell reader, after one added
  // row: the output does not depend on where a cell came from.
  struct Record {
    std::string a, b;
  };
  std::vector<Record> records;
  for (std::size_t i = 0; i < texts.size(); ++i) records.push_back({texts[i], texts[(i + 3) % texts.size()]});
  records.push_back({tall, "t"});
  Table sourced{"A", "B"};
  sourced.AddRow({texts[0], texts[3]});
  records.erase(records.begin());
  sourced.BorrowRows(records, [](const Record& r, std::size_t column) -> std::string_view {
    return column == 0 ? r.a : r.b;
  });
  EXPECT_EQ(Render(sourced), Render(copied));
  EXPECT_EQ(sourced.Rows(), texts.size() + 1);
  // On a terminal, where cells with control characters are shown visibly.
  auto onTerminal = [](const Table& table) {
    StringOutput out, err;
    Console console{out, err};
    console.outTerminal = true;
    table.Render(console);
    return out.str();
  };
  EXPECT_EQ(onTerminal(sourced), onTerminal(copied));
  EXPECT_NE(onTerminal(sourced), Render(sourced));

  // Each cell is padded by its display width, whatever path measured it.
  for (const std::string& text : texts) {
    Table table{"A"};
    table.AddBorrowedRow({text});
    table.AddRow({"."});
    const std::string out = Render(table);
    const std::size_t width = std::max<std::size_t>(DisplayWidth(text, false), 1);
    EXPECT_TRUE(out.ends_with("\n." + std::string(width - 1, ' ') + "\t\n")) << out;
  }
}

TEST(Table, FailedWritesAreIgnored) {
  // An output whose writes fail, as a closed pipe's do.
  struct Broken final : TextOutput {
    int attempts = 0;
    void put(const char*, std::size_t) override {
      ++attempts;
      failed_ = true;
    }
  } broken;
  StringOutput err;
  Console console{broken, err};
  Table table{"A"};
  table.AddRow({"x"});
  table.Render(console);
  DetailLine(console, "Schedule ID:   ", "s1");
  EmptyListLine(console, "No execution results found");
  EXPECT_EQ(broken.attempts, 1);  // nothing more is tried once a write failed
  EXPECT_EQ(err.str(), "");
}

TEST(FormatHeader, Cases) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {
      {"Schedule ID", "SCHEDULE ID"},
      {"a_b", "A B"},
      {"1.5", "1.5"},
      {"a.b", "A B"},
      {" . ", "."},
      {".", "."},
      {"x.", "X"},
      {".5", ".5"},
      {"1. 2", "1. 2"},
      {"1..2", "1  2"},
      {"_id_", "ID"},
      {"_", " "},
      {"  ", " "},
      {"", ""},
      {"é_ñ", "É Ñ"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHeader(c.header), c.want) << '"' << c.header << '"';
}

}  // namespace
}  // namespace quarn::term
