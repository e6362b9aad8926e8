// Writes the manual pages from the command tree the program runs, so the
// pages say what --help says:
//   gen_manpages OUTDIR VERSION SERVICE_HELP_FILE
// OUTDIR receives quarn-tolvane.1, one page per runnable command
// (quarn-tolvane-onetime-create.1, ...) and quarn-tolvane-service.1, made
// from the text the service prints for --help. Pages of commands that no
// longer exist are removed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "cmd/root.h"
#include "common/concat.h"
#include "common/text_output.h"
#include "config/config.h"
#include "term/console.h"
#include "term/input.h"
#include "term/width.h"

namespace {

namespace fs = std::filesystem;
using quarn::cli::Command;
using quarn::cli::Flag;
using quarn::cli::FlagKind;

// ---- roff text ------------------------------------------------------------

// Text for a roff line: backslashes and dashes as their escapes (a dash in a
// flag must stay a minus when copied from the page), characters outside
// ASCII as Unicode escapes, and a leading '.' or '\'' kept from reading as a
// request.
std::string roff(std::string_view text) {
  std::string out;
  // Just the first character of the argument is checked, so callers pass one line at a time: a '.'
  // after an embedded newline would still be read as a request. The "\&" prints nothing and takes
  // no width.
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      // "\e" prints the escape character itself, so a backslash in a help text cannot start a roff
      // escape.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // UTF-8 sequence to its code point; a broken one becomes U+FFFD.
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      // The lead byte gives its low bits and the continuation bytes add six each. "✓" is E2 9C 93:
      // 2, then 2<<6 | 1C = 9C, then 9C<<6 | 13 = 2713, written as \[u2713].
      unsigned cp = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : c & 0x1Fu;
      // Checks that the whole sequence lies inside the text before the loop reads ahead. A stray
      // continuation byte has extra == -1 and fails here too.
      bool ok = extra > 0 && i + extra < text.size();
      for (int k = 1; ok && k <= extra; ++k) {
        const auto cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (cc & 0x3Fu);
      }
      if (ok) {
        // Steps over the continuation bytes just decoded. A broken sequence skips nothing, so one
        // bad byte costs one U+FFFD and decoding resumes at the next byte.
        i += extra;
      } else {
        cp = 0xFFFD;
      }
      char buf[16];
      // At least four hex digits, as roff expects: "é" is \[u00E9]. The largest value the masks
      // allow, 1FFFFF, gives ten characters, which fits the buffer.
      std::snprintf(buf, sizeof buf, "\\[u%04X]", cp);
      out += buf;
    }
  }
  return out;
}

// ASCII letters only, whatever the locale. Callers apply it before roff(), because afterwards it
// would turn the escape "\e" into "\E".
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  // The carriage return counts as blank at the end only, so "usage \r" from a text with CRLF line
  // ends becomes "usage".
  const size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Empty lines between others are kept, since body() and helpPage() split paragraphs at them, but a
// final newline adds none: "a\n\nb\n" gives "a", "", "b". Empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// man shows a page in an 80-column terminal on 78-column lines. The header
// line is the title at both ends and the manual's name centred between
// them; formatters print the three parts over each other where they do not
// fit, so a title too long to leave room for the name gets an empty centre.
constexpr size_t kHeaderColumns = 78;
constexpr std::string_view kManual = "User Commands";

std::string header(std::string_view page, std::string_view version) {
  const std::string title = upper(std::string(page));
  const size_t side = title.size() + std::string_view("(1)").size();
  // A space on each side of the centre, and one more for its rounding.
  const bool manualFits = 2 * side + kManual.size() + 3 <= kHeaderColumns;
  return quarn::Concat({".TH \"", roff(title), "\" 1 \"\" \"", roff(quarn::Concat({"quarn-tolvane ", version})), "\" \"",
                        manualFits ? kManual : "", "\"\n",
                        // Names and flags are never hyphenated or stretched apart.
                        ".nh\n.ad l\n"});
}

// A help text as the terminal shows it: paragraphs at empty lines, each line
// break kept, and lines that start with a tab or spaces (commands to type)
// as an indented block without filling.
std::string body(std::string_view text) {
  // Two flags drive the output: inParagraph says a .PP is open, inExample that a .RS/.nf block is.
  // "Run:", "  tool x", "Done" gives .PP and Run:, then .RS 4 .nf and tool x, then .fi .RE, then a
  // new .PP and Done.
  std::string out;
  bool inParagraph = false, inExample = false;
  for (const std::string& raw : splitLines(text)) {
    const std::string line = trim(raw);
    if (line.empty()) {
      // The block has to be closed before the flag is cleared, or the no-fill mode and the indent
      // would run on into the text that follows.
      if (inExample) out += ".fi\n.RE\n";
      inExample = false;
      inParagraph = false;
      continue;
    }
    // raw[0] exists here, because a line with nothing left after trimming has already been
    // skipped.
    const bool example = raw[0] == '\t' || raw[0] == ' ';
    if (example && !inExample) {
      // A block right under a paragraph's text stays attached to it; one after an empty line needs
      // its own .PP for the vertical space.
      out += inParagraph ? ".RS 4\n.nf\n" : ".PP\n.RS 4\n.nf\n";
      inExample = true;
    } else if (!example && inExample) {
      out += ".fi\n.RE\n";
      inExample = false;
      // The text after a block starts with .PP instead of .br, as the paragraph before the block
      // is over.
      inParagraph = false;
    }
    if (!example) {
      out += inParagraph ? ".br\n" : ".PP\n";
      inParagraph = true;
    }
    out += roff(line) + "\n";
  }
  // A text may end inside a block, with no empty line to close it.
  if (inExample) out += ".fi\n.RE\n";
  return out;
}

// The one place that maps a command to its page: file names, titles and references all use it, so
// a change here keeps links and files in step. "quarn-tolvane onetime create" becomes
// "quarn-tolvane-onetime-create".
std::string pageName(const Command& cmd) {
  std::string path = cmd.CommandPath();
  std::replace(path.begin(), path.end(), ' ', '-');
  return path;
}

std::string seeAlso(const std::vector<std::string>& pages) {
  std::string out = ".SH \"SEE ALSO\"\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    // .BR sets its arguments alternately bold and roman and joins them without a space, so the
    // name is bold and "(1)," is not.
    out += ".BR " + roff(pages[i]) + " (1)" + (i + 1 < pages.size() ? "," : "") + "\n";
  }
  return out;
}

// ---- pages of the command tree ----------------------------------------------

// What a command's page says beyond its help text, which is fixed: roff
// paragraphs added to DESCRIPTION, by command path. A path that names no
// command stops the generator, so a renamed command cannot lose its text.
struct PageNote {
  std::string_view path;
  std::string text;
};

std::vector<PageNote> pageNotes(std::string_view root) {
  const std::string name = roff(root);
  return {
      {"quarn-tolvane config set-api-key",
       ".PP\nWith \\fB\\-\\fR as \\fIapi\\-key\\fR, the key is read from standard input: its first line, "
       "without the line end (LF or CR LF). The key then stays out of the shell's history and the process "
       "list. An empty first line, no input at all, or a first line longer than " +
           std::to_string(quarn::term::kMaxInputLine) +
           " bytes is an error, and the configuration is left as it was.\n"
           ".PP\n.RS 4\n.nf\n$ " + name + " config set\\-api\\-key \\- < ~/quarn\\-key.txt\n.fi\n.RE\n"},
  };
}

// What the use line has after the command path, placeholders in italics.
std::string placeholders(const Command& cmd) {
  // Relies on the use line starting with the command path; what is left is for instance "
  // [schedule-id] [flags]".
  const std::string rest = cmd.UseLine().substr(cmd.CommandPath().size());
  std::string out;
  size_t i = 0;
  while (i < rest.size()) {
    const size_t close = rest.find(']', i);
    // A '[' that is never closed is copied as plain text. Otherwise the brackets stay roman and
    // the inside turns italic: "[schedule-id]" becomes [\fIschedule\-id\fR].
    if (rest[i] == '[' && close != std::string::npos) {
      out += "[\\fI" + roff(rest.substr(i + 1, close - i - 1)) + "\\fR]";
      i = close + 1;
    } else {
      out += roff(rest.substr(i, 1));
      ++i;
    }
  }
  return trim(out);
}

std::string synopsis(const Command& cmd) {
  const std::string rest = placeholders(cmd);
  return ".B " + roff(cmd.CommandPath()) + "\n" + (rest.empty() ? "" : rest + "\n");
}

// The use line on one line, for the tag of a list entry.
std::string useTag(const Command& cmd) {
  // Inline font escapes replace the .B request of synopsis(), because .TP takes just the one line
  // after it as the tag.
  const std::string rest = placeholders(cmd);
  return "\\fB" + roff(cmd.CommandPath()) + "\\fR" + (rest.empty() ? "" : " " + rest);
}

// The flag's term as the listing writes it, with bold names.
std::string flagTerm(const Flag& f) {
  std::string term;
  // A shorthand of 0 means the flag has none. For "help" with 'h' the term is "-h, --help", both
  // in bold.
  if (f.shorthand != 0) term += "\\fB\\-" + roff(std::string(1, f.shorthand)) + "\\fR, ";
  term += "\\fB\\-\\-" + roff(f.name) + "\\fR";
  if (f.kind == FlagKind::Text) term += " \\fIstring\\fR";
  return term;
}

std::string options(const Command& cmd) {
  std::vector<const Flag*> flags;
  for (const Flag& f : cmd.Flags().All()) flags.push_back(&f);
  // Sorts pointers, so the page is in name order while the command's own flag list keeps its
  // order.
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = ".SH OPTIONS\n";
  for (const Flag* f : flags) {
    out += ".TP\n" + flagTerm(*f) + "\n";
    bool first = true;
    for (const std::string& line : splitLines(f->usage)) {
      if (trim(line).empty()) continue;
      // The break goes between usage lines, not before the first, which has to follow the tag
      // directly.
      if (!first) out += ".br\n";
      out += roff(trim(line)) + "\n";
      first = false;
    }
    // A default is shown for text flags with a non-empty one; other kinds and empty defaults get
    // no line.
    if (f->kind == FlagKind::Text && !f->defValue.empty()) {
      out += ".br\nDefault: \\fB" + roff(f->defValue) + "\\fR\n";
    }
  }
  return out;
}

// Every other spelling of the command's path through the aliases of it and
// of its groups.
std::vector<std::string> aliasPaths(const Command& cmd) {
  std::vector<const Command*> chain;
  // Walks from the command up to, but not including, the root; inserting at the front leaves the
  // chain in typing order, groups first.
  for (const Command* c = &cmd; c->Parent() != nullptr; c = c->Parent()) chain.insert(chain.begin(), c);
  std::vector<std::string> paths{cmd.Root().Name()};
  for (const Command* c : chain) {
    std::vector<std::string> names{c->Name()};
    names.insert(names.end(), c->aliases.begin(), c->aliases.end());
    // Each level multiplies the paths so far by the names at that level. A group with one alias
    // and a command with one alias give 2 x 2 = 4 paths, 3 once the canonical one is erased.
    std::vector<std::string> next;
    for (const auto& p : paths) {
      for (const auto& n : names) next.push_back(p + " " + n);
    }
    paths = std::move(next);
  }
  const std::string canonical = cmd.CommandPath();
  std::erase(paths, canonical);
  return paths;
}

void runnableCommands(const Command& cmd, std::vector<const Command*>& out) {
  for (const auto& child : cmd.Commands()) {
    // Skips the whole subtree, so a visible command below a hidden group gets no page either.
    if (child->hidden) continue;
    // A command comes before its own subcommands. The pointers are borrowed from the tree, which
    // must outlive the list; the root itself is never added.
    if (child->Runnable()) out.push_back(child.get());
    runnableCommands(*child, out);
  }
}

std::string commandPage(Command& cmd, std::string_view version, std::string_view note) {
  cmd.AttachHelpFlag();
  const std::string name = pageName(cmd);
  std::string out = header(name, version);
  out += ".SH NAME\n" + roff(name) + " \\- " + roff(cmd.shortHelp) + "\n";
  out += ".SH SYNOPSIS\n" + synopsis(cmd);
  out += ".SH DESCRIPTION\n" + body(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
  out += note;
  out += options(cmd);
  if (auto paths = aliasPaths(cmd); !paths.empty()) {
    out += ".SH ALIASES\nThe same command runs as:\n.PP\n.RS 4\n.nf\n";
    for (const auto& p : paths) out += roff(p) + "\n";
    out += ".fi\n.RE\n";
  }
  std::vector<std::string> related{cmd.Root().Name()};
  if (const Command* parent = cmd.Parent(); parent != nullptr && parent->Parent() != nullptr) {
    for (const auto& sibling : parent->Commands()) {
      if (sibling.get() != &cmd && sibling->Runnable() && !sibling->hidden) related.push_back(pageName(*sibling));
    }
  }
  out += seeAlso(related);
  return out;
}

std::string mainPage(Command& root, std::string_view version, const std::vector<const Command*>& runnable) {
  root.AttachHelpFlag();
  const std::string name = root.Name();
  std::string out = header(name, version);
  out += ".SH NAME\n" + roff(name) + " \\- " + roff(root.shortHelp) + "\n";
  out += ".SH SYNOPSIS\n.B " + roff(name) + "\n\\fIcommand\\fR [\\fIflags\\fR]\n";
  out += ".SH DESCRIPTION\n" + body(root.longHelp);
  out += ".PP\nEach command has its own page, named after its path: "
         "\\fB" + roff(name) + "\\-onetime\\-create\\fR(1) for \\fB" + roff(name) +
         " onetime create\\fR.\n";

  out += ".SH COMMANDS\n";
  for (const auto& child : root.Commands()) {
    if (child->hidden || !(child->Runnable() || child->HasAvailableSubCommands())) continue;
    std::string title = child->Name();
    if (!child->aliases.empty()) {
      title += " (also ";
      for (size_t i = 0; i < child->aliases.size(); ++i) title += (i ? ", " : "") + child->aliases[i];
      title += ")";
    }
    out += ".SS \"" + roff(title) + "\"\n";
    out += body(child->longHelp.empty() ? child->shortHelp : child->longHelp);
    std::vector<const Command*> entries;
    if (child->Runnable()) entries.push_back(child.get());
    for (const auto& leaf : child->Commands()) {
      if (leaf->Runnable() && !leaf->hidden) entries.push_back(leaf.get());
    }
    for (const Command* leaf : entries) {
      out += ".TP\n" + useTag(*leaf);
      out += "\n" + roff(leaf->shortHelp) + "; see \\fB" + roff(pageName(*leaf)) + "\\fR(1).\n";
    }
  }

  out += options(root);

  out += ".SH FILES\n.TP\n.I ~/.quarn\\-tolvane/config.yaml\n"
         "The configuration: \\fBapi_key\\fR, the key sent to the service, and \\fBbase_url\\fR, "
         "the service's address (default \\fB" + roff(quarn::config::kDefaultBaseURL) + "\\fR). "
         "The directory is created on first use; \\fB" + roff(name) + " config set\\-api\\-key\\fR and "
         "\\fB" + roff(name) + " config set\\-url\\fR write the file, private to its owner.\n"
         "The file is also found as config.json, config.toml, config.yml, config.properties, "
         "config.props, config.prop, config.hcl, config.tfvars, config.dotenv, config.env, "
         "config.ini or config, and always read as YAML.\n";

  out += ".SH ENVIRONMENT\n"
         ".TP\n.B HOME\nWhere the configuration directory is.\n"
         ".TP\n.B NO_COLOR\nWhen set to anything, success lines are not coloured.\n"
         ".TP\n.B TERM\n\\fBdumb\\fR turns colour off.\n"
         ".TP\n.BR LC_ALL \", \" LC_CTYPE \", \" LANG\n"
         "An East Asian locale counts ambiguous characters as two columns wide in tables.\n"
         ".TP\n.B " + roff(quarn::term::kEastAsianVariable) + "\n"
         "\\fB1\\fR or \\fB0\\fR decides the width of ambiguous characters regardless of the locale.\n"
         ".TP\n.BR HTTPS_PROXY \", \" HTTP_PROXY \", \" NO_PROXY\n"
         "Proxies for requests to the service, and the hosts reached without one; "
         "loopback addresses never go through a proxy.\n";

  out += ".SH \"EXIT STATUS\"\n"
         ".TP\n.B 0\nThe command succeeded, or a help text was shown: also for a group given "
         "an unknown subcommand, which shows the group's help, and for \\fBhelp\\fR with an unknown "
         "topic, which writes the list of commands to standard error.\n"
         ".TP\n.B 1\nThe command failed; the error is on standard error, after \"Error: \". A command "
         "whose only result is what it prints also fails when that output cannot be written (a full "
         "disk, a closed or broken pipe); one that creates, deletes or sets something keeps 0, since "
         "the change was made.\n";

  out += ".SH EXAMPLES\n"
         ".nf\n"
         "$ " + roff(name) + " config set\\-api\\-key qk_live_0123456789abcdef\n"
         "$ " + roff(name) + " onetime create \\-\\-agent\\-id agent\\-7 \\-\\-message hello\n"
         "$ " + roff(name) + " send send \\-\\-agent\\-id agent\\-7 \\-\\-message standup "
         "\\-\\-execute\\-at \"tomorrow at 9am\"\n"
         "$ " + roff(name) + " recurring create \\-\\-agent\\-id agent\\-7 \\-\\-message report "
         "\\-\\-cron \"every friday at 3pm\"\n"
         "$ " + roff(name) + " results list\n"
         "$ " + roff(name) + " completion bash \\-\\-help\n"
         ".fi\n";

  std::vector<std::string> related;
  for (const Command* c : runnable) related.push_back(pageName(*c));
  related.push_back(name + "-service");
  out += seeAlso(related);
  return out;
}

// ---- a page from a program's --help text --------------------------------------

// Reads the usual shape of a help text: a "Usage:" line, paragraphs, and
// sections headed by a line ending in ':' whose entries are indented flag
// lines ("  --name VALUE   text", continued by deeper-indented lines).
std::string helpPage(std::string_view name, std::string_view version, std::string_view help) {
  const std::vector<std::string> lines = splitLines(help);
  std::string usage;
  std::vector<std::vector<std::string>> paragraphs;  // DESCRIPTION
  struct Entry {
    std::string term, text;
  };
  struct Section {
    std::string title;
    std::vector<Entry> entries;
    std::vector<std::string> text;
  };
  std::vector<Section> sections;
  // Points to the paragraph being filled, or is null between paragraphs. It points into a vector
  // that may reallocate, so it is set again after each emplace_back.
  std::vector<std::string>* current = nullptr;

  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& raw = lines[i];
    const std::string line = trim(raw);
    if (line.empty()) {
      current = nullptr;
      continue;
    }
    if (line.starts_with("Usage:")) {
      usage = trim(line.substr(6));
      // The usage may stand on the line below its heading; that line is consumed here so it is not
      // read again as text.
      if (usage.empty() && i + 1 < lines.size()) usage = trim(lines[++i]);
      current = nullptr;
      continue;
    }
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    // A line ending in ':' is a heading only if an indented line follows directly. Prose such as
    // "It does this:" before an empty line stays in the description.
    if (!indented && line.back() == ':' && i + 1 < lines.size() && !lines[i + 1].empty() &&
        (lines[i + 1][0] == ' ' || lines[i + 1][0] == '\t')) {
      sections.push_back({line.substr(0, line.size() - 1), {}, {}});
      current = nullptr;
      continue;
    }
    // An indented line directly below paragraph text has a non-null current and stays with that
    // paragraph; otherwise it belongs to the latest section, even after an empty line.
    if (indented && !sections.empty() && current == nullptr) {
      Section& s = sections.back();
      if (line[0] == '-') {
        // Two spaces end the term: "--name VALUE   text" splits into "--name VALUE" and "text".
        // Without such a gap the whole line is the term and the deeper lines supply the text.
        const size_t gap = line.find("  ");
        s.entries.push_back({line.substr(0, gap), gap == std::string::npos ? "" : trim(line.substr(gap))});
      } else if (!s.entries.empty()) {
        s.entries.back().text += (s.entries.back().text.empty() ? "" : " ") + line;
      } else {
        s.text.push_back(line);
      }
      continue;
    }
    if (current == nullptr) {
      paragraphs.emplace_back();
      current = &paragraphs.back();
    }
    current->push_back(line);
  }

  // The name line: the first sentence of the description.
  std::string what;
  if (!paragraphs.empty()) {
    std::string first;
    for (const auto& l : paragraphs.front()) first += (first.empty() ? "" : " ") + l;
    // npos is the largest value, so min() picks whichever mark exists, or keeps the whole
    // paragraph if neither does. "Runs jobs. Reads a file." gives "Runs jobs".
    what = first.substr(0, std::min(first.find(": "), first.find(". ")));
    if (what.ends_with('.')) what.pop_back();
  }
  std::string out = header(name, version);
  out += ".SH NAME\n" + roff(name) + (what.empty() ? "" : " \\- " + roff(what)) + "\n";
  out += ".SH SYNOPSIS\n";
  // With the program's name in front, just the name is bold and the arguments are roman; any other
  // usage is set in bold whole, and an empty one falls back to the name.
  if (usage.starts_with(name)) {
    out += ".B " + roff(name) + "\n";
    const std::string rest = trim(usage.substr(name.size()));
    if (!rest.empty()) out += roff(rest) + "\n";
  } else {
    out += ".B " + roff(usage.empty() ? std::string(name) : usage) + "\n";
  }
  out += ".SH DESCRIPTION\n";
  for (const auto& p : paragraphs) {
    out += ".PP\n";
    for (const auto& l : p) out += roff(l) + "\n";
  }
  for (const Section& s : sections) {
    const std::string title = s.title == "Flags" || s.title == "Options" ? "OPTIONS" : upper(s.title);
    out += ".SH \"" + roff(title) + "\"\n";
    for (const auto& t : s.text) out += roff(t) + "\n.br\n";
    for (const Entry& e : s.entries) {
      // Names in bold, their value placeholders in italics.
      std::string term;
      // splitLines() serves as a word splitter once spaces are newlines. It returns copies, so the
      // temporary string may go before the loop body runs.
      for (const std::string& word : splitLines([&] {
             std::string w = e.term;
             std::replace(w.begin(), w.end(), ' ', '\n');
             return w;
           }())) {
        if (!term.empty()) term += " ";
        std::string bare = word;
        std::string_view comma;
        // The comma is held back and added after the font returns to roman: "-p, --port N" gives
        // bold -p, a plain comma, bold --port and italic N.
        if (bare.ends_with(',')) {
          bare.pop_back();
          comma = ",";
        }
        term += quarn::Concat({bare.starts_with("-") ? "\\fB" : "\\fI", roff(bare), "\\fR", comma});
      }
      out += ".TP\n" + term + "\n" + roff(e.text) + "\n";
    }
  }
  out += seeAlso({"quarn-tolvane"});
  return out;
}

// ---- files ------------------------------------------------------------------

bool writeFile(const fs::path& path, const std::string& text) {
  // Written beside the target and renamed over it, so a failed write leaves the old page whole.
  const fs::path tmp = path.string() + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose() comes first in the condition so the file is closed even after a short write, and its
  // result counts because buffered bytes may fail only then.
  if (std::fclose(f) != 0 || !written) return false;
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "gen_manpages: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: gen_manpages OUTDIR VERSION SERVICE_HELP_FILE");
  const fs::path outDir = argv[1];
  const std::string version = argv[2];

  std::string serviceHelp;
  if (std::FILE* f = std::fopen(argv[3], "rb"); f != nullptr) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) serviceHelp.append(buf, n);
    std::fclose(f);
  } else {
    return fail(std::string("cannot read ") + argv[3]);
  }
  if (serviceHelp.empty()) return fail(std::string(argv[3]) + " is empty");

  // The tree exactly as a run builds it: the program's nodes, then what the
  // framework adds at the start of every run (help, completion). Showing
  // the root's help is a run that stops before any start-up hook, so no
  // configuration is touched.
  quarn::StringOutput sink;
  quarn::term::Console console{sink, sink};
  quarn::config::Store store(nullptr);
  quarn::cmd::Env env{
      console,
      store,
      [] { return quarn::parser::Instant(std::chrono::system_clock::now()); },
      [](std::string baseURL, std::string apiKey) {
        return quarn::client::NewClient(std::move(baseURL), std::move(apiKey));
      },
  };
  auto root = quarn::cmd::NewRootCmd(env);
  if (!root->Execute({"--help"}, sink, sink)) return fail("the command tree did not show its help");

  std::vector<const Command*> runnable;
  runnableCommands(*root, runnable);

  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec) return fail("cannot create " + outDir.string() + ": " + ec.message());
  std::vector<std::pair<std::string, std::string>> pages;
  pages.emplace_back(root->Name(), mainPage(*root, version, runnable));
  const std::vector<PageNote> notes = pageNotes(root->Name());
  for (const PageNote& n : notes) {
    if (std::none_of(runnable.begin(), runnable.end(), [&](const Command* c) { return c->CommandPath() == n.path; })) {
      return fail("a page note names no command: " + std::string(n.path));
    }
  }
  for (const Command* c : runnable) {
    const auto n = std::find_if(notes.begin(), notes.end(), [&](const PageNote& p) { return p.path == c->CommandPath(); });
    pages.emplace_back(pageName(*c), commandPage(const_cast<Command&>(*c), version,
                                                 n == notes.end() ? std::string_view() : n->text));
  }
  pages.emplace_back(root->Name() + "-service", helpPage(root->Name() + "-service", version, serviceHelp));

  for (const auto& entry : fs::directory_iterator(outDir, ec)) {
    const std::string file = entry.path().filename().string();
    const bool ours = std::any_of(pages.begin(), pages.end(), [&](const auto& p) {
      return file == p.first + ".1" || file == p.first + ".1.gz";
    });
    if (!ours && (file.ends_with(".1") || file.ends_with(".1.gz"))) fs::remove(entry.path(), ec);
  }
  for (const auto& [name, text] : pages) {
    if (!writeFile(outDir / (name + ".1"), text)) return fail("cannot write " + (outDir / (name + ".1")).string());
  }
  return 0;
}
