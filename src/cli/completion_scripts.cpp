#include "completion_scripts.h"

namespace quarn::cli {
namespace {

// Every script sends the words up to the cursor to "@PROG@ @REQUEST@" and
// reads back one candidate per line ("name" or "name<TAB>description"),
// then ":" and the directive: bit 1 means "complete nothing", bit 2 "offer
// no file names", bit 4 "keep the candidates in the order given". A run that ends without a directive line (a broken
// configuration, a missing program) counts as bit 1.

constexpr std::string_view kBash = R"QT(# bash completion for @PROG@                               -*- shell-script -*-
#
# The candidates come from @PROG@ itself. bash shows names only, so any
# descriptions in the answer are dropped.

__@IDENT@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        # Keep "--flag=value" and "a:b" in one word, as the program sees them.
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    COMPREPLY=()
    local out
    out=$("${words[0]}" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null)

    local -a lines
    mapfile -t lines <<<"$out"
    local n=${#lines[@]} directive=1
    if ((n > 0)) && [[ ${lines[n-1]} =~ ^:([0-9]+)$ ]]; then
        directive=${BASH_REMATCH[1]}
        unset 'lines[n-1]'
    fi
    if ((directive & 1)); then
        compopt +o default 2>/dev/null
        return 0
    fi

    local line
    for line in "${lines[@]}"; do
        line=${line%%$'\t'*}
        [[ -n $line ]] && COMPREPLY+=("$line")
    done
    if ((${#COMPREPLY[@]} == 0 && (directive & 2))); then
        compopt +o default 2>/dev/null
    fi
    if ((directive & 4)); then
        compopt -o nosort 2>/dev/null
    fi
    return 0
}

complete -o default -F __@IDENT@_complete @PROG@
)QT";

// The (Q) flags strip the user's quoting before the words are sent, and the quoted (@) form keeps
// empty words as separate arguments. Colons are escaped in the name only, so "a:b" with a
// description becomes "a\:b:description" and splits at the right place. Bit 4 selects _describe
// -V, which leaves the group unsorted. Files are offered only when there are no candidates and bit
// 2 is clear. The closing test serves both ways of loading: on autoload the file runs as the
// function body and must call the new function itself, while sourcing only registers it.
constexpr std::string_view kZsh = R"QT(#compdef @PROG@
#
# zsh completion for @PROG@. The candidates, with their descriptions, come
# from @PROG@ itself.

_@PROG@() {
    local out line name directive=1
    local -a lines candidates

    # The program gets the words unquoted, the current one up to the cursor.
    out=$(${(Q)words[1]} @REQUEST@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)

    lines=("${(@f)out}")
    if [[ ${lines[-1]} == :<-> ]]; then
        directive=${lines[-1]#:}
        lines[-1]=()
    fi
    (( directive & 1 )) && return 1

    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        # _describe splits "name:description" at the first unescaped colon.
        if [[ $line == *$'\t'* ]]; then
            candidates+=("${name//:/\\:}:${line#*$'\t'}")
        else
            candidates+=("${name//:/\\:}")
        fi
    done

    if (( ${#candidates} )); then
        if (( directive & 4 )); then
            _describe -V -t @IDENT@-candidates 'candidate' candidates
        else
            _describe -t @IDENT@-candidates 'candidate' candidates
        fi
        return
    fi
    (( directive & 2 )) && return 1
    _files
}

# Autoloaded from $fpath this file is the body of _@PROG@; sourced, it
# registers the function instead.
if [[ ${funcstack[1]} == _@PROG@ ]]; then
    _@PROG@ "$@"
elif (( ${+functions[compdef]} )); then
    compdef _@PROG@ @PROG@
else
    print -u2 "@PROG@ completion: run 'autoload -U compinit && compinit' first"
fi
)QT";

// Quoting "$current" sends an empty word as an argument too, so the program can tell that a new
// word has begun. The -f option turns off fish's own file names, which is why the function calls
// __fish_complete_path itself when nothing was offered and bit 2 is clear. Bit 4 is not tested,
// because -k keeps the order for every answer. For ":6" the directive is 6: bit 1 is clear, so
// candidates are printed, and bit 2 is set, so no files follow. The -e line drops earlier
// completions, so loading the script again does not add a second set.
constexpr std::string_view kFish = R"QT(# fish completion for @PROG@. The candidates, with their descriptions, come
# from @PROG@ itself.

function __@IDENT@_candidates
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l lines ($tokens[1] @REQUEST@ $tokens[2..-1] "$current" 2>/dev/null)

    set -l directive 1
    if test (count $lines) -gt 0; and string match -qr '^:[0-9]+$' -- $lines[-1]
        set directive (string sub -s 2 -- $lines[-1])
        set -e lines[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return
    end

    set -l offered 0
    for line in $lines
        if test -n "$line"
            # fish itself splits "name<TAB>description".
            printf '%s\n' $line
            set offered 1
        end
    end
    if test $offered -eq 0; and test (math "bitand($directive, 2)") -eq 0
        __fish_complete_path "$current"
    end
end

complete -c @PROG@ -e
# The program's order stands: commands as registered, ids newest first.
complete -c @PROG@ -f -k -a '(__@IDENT@_candidates)'
)QT";

// The loop stops at the first element that reaches the cursor, since that word arrives separately
// as $WordToComplete. With "prog send ab" and the cursor at 12, "send" ends at 9 and is added,
// "ab" ends at 12 and breaks the loop. String constants are sent by value, without their quotes;
// other elements go as typed. CompletionResult rejects empty texts, so a missing description falls
// back to the name, and an empty typed word is kept as a single space. The order bit is not tested
// here: results are returned in the order received.
constexpr std::string_view kPowerShell = R"QT(# PowerShell completion for @PROG@. The candidates, with their
# descriptions, come from @PROG@ itself.

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one being completed, as the program will see them.
    $request = [System.Collections.Generic.List[string]]::new()
    foreach ($element in @($CommandAst.CommandElements | Select-Object -Skip 1)) {
        if ($element.Extent.EndOffset -ge $CursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $request.Add($element.Value)
        } else {
            $request.Add($element.Extent.Text)
        }
    }
    $request.Add($WordToComplete)

    # Before 7.3, and in legacy mode, empty arguments never reach a native
    # program unless written as a pair of quotes.
    $version = $PSVersionTable.PSVersion
    $legacy = $version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy'
    $arguments = @($request | ForEach-Object { if ($legacy -and $_ -eq '') { '""' } else { $_ } })

    $lines = @(& '@PROG@' '@REQUEST@' @arguments 2>$null)
    $directive = 1
    if ($lines.Count -gt 0 -and "$($lines[-1])" -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $lines = @($lines | Select-Object -First ($lines.Count - 1))
    }
    if ($directive -band 1) { return }

    $results = @()
    foreach ($line in $lines) {
        if ("$line" -eq '') { continue }
        $name, $description = "$line" -split "`t", 2
        if (-not $description) { $description = $name }
        $text = $name
        if ($name -match '\s') { $text = "'" + ($name -replace "'", "''") + "'" }
        $results += [System.Management.Automation.CompletionResult]::new(
            $text, $name, 'ParameterValue', $description)
    }
    if ($results.Count -eq 0 -and ($directive -band 2)) {
        # An empty answer would make the shell offer file names; keep the
        # typed word as it is instead.
        $keep = if ($WordToComplete) { $WordToComplete } else { ' ' }
        return [System.Management.Automation.CompletionResult]::new($keep, $keep, 'ParameterValue', $keep)
    }
    $results
}
)QT";

}  // namespace

// Replaces every key in one pass from left to right. Inserted values are not scanned again, so a
// value that contains a marker stays as it is. With "run @PROG@ now" and the value "tool", the key
// is found at 4; "run " and "tool" are appended, the scan resumes at 10, and " now" is copied as
// the remainder.
std::string FillTemplate(std::string_view text, std::initializer_list<Fill> fills) {
  // Every run fills the completion commands' help texts, so the text is
  // copied a stretch at a time, between the places where a key may start.
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = std::string_view::npos;
    const Fill* hit = nullptr;
    for (const Fill& fill : fills) {
      // An empty key would match at i without moving it forward, and the loop would never end.
      if (fill.first.empty()) continue;
      const std::size_t found = text.find(fill.first, i);
      // An absent key gives npos, the largest value, and so never wins. The strict comparison lets
      // the earlier fill win when two keys match at the same place.
      if (found < at) {
        at = found;
        hit = &fill;
      }
    }
    if (hit == nullptr) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at - i));
    out += hit->second;
    i = at + hit->first.size();
  }
  return out;
}

// The view refers to a string literal, so it stays valid for the whole run, but its markers are
// still unfilled. Names are matched exactly, including case; for any other name the empty result
// becomes an error in WriteCompletionScript.
std::optional<std::string_view> CompletionScriptTemplate(std::string_view shell) {
  if (shell == "bash") return kBash;
  if (shell == "zsh") return kZsh;
  if (shell == "fish") return kFish;
  if (shell == "powershell") return kPowerShell;
  return std::nullopt;
}

}  // namespace quarn::cli
