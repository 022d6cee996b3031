/*
 * Turns find-bar text into one of three queries (an identifier, a run of data bytes, or
 * lower-cased text) and tests trace entries against it. It searches the trace list in budgeted
 * steps, wrapping around once, and builds the sorted list of entry indices that pass an identifier
 * filter. Entries are always read through the list's Span, which gives a pointer to a run of
 * consecutive entries. A search is armed by Start, which takes its own copies of the query and
 * filter. Step is then called until the state leaves Running. The filter index resumes from
 * FScanned on each Advance and starts over when the list has become shorter than what it scanned.
 */
#include "filter/TraceFind.h"

#include <algorithm>

namespace {

// Value 0..15 of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty word is not hex, so zero-length input never counts as an identifier or a byte.
bool AllHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return HexDigit(c) >= 0; });
}

// Splits on spaces and tabs only, dropping empty words. The views point into `text`, so it must
// outlive the result. For example, "  DE\tAD " gives {"DE", "AD"}.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// ASCII only: other bytes pass unchanged, and the query and each formatted line are lowered the
// same way.
char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// On any failure, FKind, Id, Bytes and Lower are left as they were, and only `error` changes.
bool TTraceQuery::Parse(std::string_view text, TKind kind, std::string& error) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) {
    error = "nothing to find";
    return false;
  }
  const bool oneWord = words.size() == 1;
  // Only 3 or 8 digits look like an identifier under Auto. So "7E8" is an identifier, while
  // "123456" (six digits, not a pair) becomes text.
  const bool idShaped = oneWord && AllHex(words[0]) && (words[0].size() == 3 || words[0].size() == 8);
  // Every word must be exactly two hex digits, with at most eight words. Because the identifier
  // test runs first, "ABC" is an identifier and "AB" is a byte.
  const bool bytesShaped = std::all_of(words.begin(), words.end(), [](std::string_view w) {
    return w.size() == 2 && AllHex(w);
  }) && words.size() <= 8;
  if (kind == TKind::Auto) kind = idShaped ? TKind::Identifier : bytesShaped ? TKind::Bytes : TKind::Text;

  switch (kind) {
    case TKind::Identifier: {
      // An explicit Identifier kind accepts any length from 1 to 8 digits. For example, "7E" gives
      // 0x7E.
      if (!oneWord || !AllHex(words[0]) || words[0].size() > 8) {
        error = "an identifier is up to 8 hexadecimal digits";
        return false;
      }
      uint64_t value = 0;
      for (char c : words[0]) value = value * 16 + static_cast<uint64_t>(HexDigit(c));
      Id = static_cast<uint32_t>(value);
      break;
    }
    case TKind::Bytes:
      if (!bytesShaped) {
        error = "data bytes are up to eight pairs of hexadecimal digits, such as DE AD";
        return false;
      }
      Bytes.clear();
      // Each pair makes one byte: "DE AD" gives {0xDE, 0xAD}.
      for (std::string_view w : words) Bytes.push_back(static_cast<uint8_t>(HexDigit(w[0]) * 16 + HexDigit(w[1])));
      break;
    default:
      // From the first word's start to the last word's end, blanks between kept.
      Lower.assign(words.front().data(), static_cast<size_t>(words.back().data() + words.back().size() - words.front().data()));
      for (char& c : Lower) c = LowerCase(c);
      // Text is also what any kind other than Identifier or Bytes ends up as.
      kind = TKind::Text;
      break;
  }
  FKind = kind;
  error.clear();
  return true;
}

bool TTraceQuery::Matches(const TKestruneTraceItem& entry, std::string& scratch) const {
  switch (FKind) {
    case TKind::Identifier:
      return entry.Id() == Id;
    case TKind::Bytes: {
      // A remote frame carries no data, so a byte query never matches it.
      if (entry.Remote()) return false;
      // Every offset where the whole sequence fits inside the DLC is tried. For two bytes and a
      // DLC of 3, offsets 0 and 1 are tried. A sequence longer than the DLC tries none.
      const int dlc = std::min(entry.Dlc(), 8);
      const int n = static_cast<int>(Bytes.size());
      for (int at = 0; at + n <= dlc; ++at)
        if (std::equal(Bytes.begin(), Bytes.end(), entry.DataBytes() + at)) return true;
      return false;
    }
    default: {
      // Rebuilds the entry's trace line in the caller's buffer and lowers it, so the match ignores
      // ASCII case.
      scratch.clear();
      entry.FormatLine(scratch);
      for (char& c : scratch) c = LowerCase(c);
      return scratch.find(Lower) != std::string::npos;
    }
  }
}

void TTraceSearch::Start(const TTraceQuery& query, const TIdFilter& filter, int32_t from, bool forward,
                         int32_t count) {
  Query = query;
  Filter = filter;
  // A negative count is treated as zero, and zero ends the search at once as NotFound.
  FCount = std::max(count, 0);
  FForward = forward;
  FExamined = 0;
  FFound = -1;
  if (FCount == 0) {
    FState = TState::NotFound;
    return;
  }
  from = std::clamp(from, 0, FCount - 1);
  // The start entry is the current one: it comes last.
  FNext = forward ? (from + 1) % FCount : (from - 1 + FCount) % FCount;
  FState = TState::Running;
}

TTraceSearch::TState TTraceSearch::Step(const TKestruneTraceList& list, int32_t budget) {
  while (FState == TState::Running && budget > 0) {
    // FCount entries examined means the whole list, start entry included, has been tried without a
    // match.
    if (FExamined >= FCount) {
      FState = TState::NotFound;
      break;
    }
    int32_t run = 0;
    const TKestruneTraceItem* entries = list.Span(FNext, run);
    if (!entries) {  // the list was cleared under the search
      FState = TState::NotFound;
      break;
    }
    if (FForward) {
      // From FNext up to the run's end, the list's end, the budget or the
      // last entry to examine, whichever comes first.
      const int64_t limit = std::min<int64_t>({run, FCount - FNext, budget, FCount - FExamined});
      for (int32_t k = 0; k < limit; ++k) {
        const TKestruneTraceItem& e = entries[k];
        if (Filter.Passes(e.Id()) && Query.Matches(e, Scratch)) {
          FFound = FNext + k;
          // The matching entry itself counts as examined.
          FExamined += k + 1;
          FState = TState::Found;
          return FState;
        }
      }
      FExamined += limit;
      budget -= static_cast<int32_t>(limit);
      FNext = static_cast<int32_t>((FNext + limit) % FCount);
    } else {
      // Backwards within the run, which starts at FNext: one entry, then the
      // run of the entry before it, and so on. The chunk of FNext starts at
      // FNext rounded down; fetch that run to walk it backwards.
      const int32_t chunkStart = FNext - (FNext % TKestruneTraceList::kRunSize);
      int32_t back = 0;
      const TKestruneTraceItem* chunk = list.Span(chunkStart, back);
      if (!chunk) {
        FState = TState::NotFound;
        break;
      }
      // Never walks below chunkStart in one pass, so the chunk pointer stays within the run that
      // was fetched.
      const int64_t limit = std::min<int64_t>({FNext - chunkStart + 1, budget, FCount - FExamined});
      for (int32_t k = 0; k < limit; ++k) {
        const int32_t index = FNext - k;
        const TKestruneTraceItem& e = chunk[index - chunkStart];
        if (Filter.Passes(e.Id()) && Query.Matches(e, Scratch)) {
          FFound = index;
          FExamined += k + 1;
          FState = TState::Found;
          return FState;
        }
      }
      FExamined += limit;
      budget -= static_cast<int32_t>(limit);
      // The C++ remainder of a negative number is negative, hence adding FCount. With FNext 2,
      // limit 3 and FCount 10: (-1 % 10 + 10) % 10 = 9.
      FNext = static_cast<int32_t>(((FNext - limit) % FCount + FCount) % FCount);
    }
  }
  return FState;
}

void TTraceFilterIndex::Reset(const TIdFilter& filter) {
  FFilter = filter;
  Matches.clear();
  // Gives back the memory the previous filter's matches held.
  Matches.shrink_to_fit();
  FScanned = 0;
}

bool TTraceFilterIndex::Advance(const TKestruneTraceList& list, int32_t budget) {
  // The count is read once per call, so entries appended meanwhile are picked up by a later
  // Advance.
  const int32_t count = list.Count();
  if (FScanned > count) Reset(FFilter);  // the list was cleared
  while (FScanned < count && budget > 0) {
    int32_t run = 0;
    const TKestruneTraceItem* entries = list.Span(FScanned, run);
    // With no run available, the call stops and returns false, because FScanned is still below
    // count.
    if (!entries) break;
    const int32_t n = std::min({run, count - FScanned, budget});
    for (int32_t k = 0; k < n; ++k)
      if (FFilter.Passes(entries[k].Id())) Matches.push_back(FScanned + k);
    FScanned += n;
    budget -= n;
  }
  return FScanned >= count;
}

int32_t TTraceFilterIndex::RowAtOrAfter(int32_t entry) const {
  // Binary search on the ascending Matches. With {3, 7, 12}, entry 5 gives row 1, entry 7 gives
  // row 1, and entry 13 gives 3, which is Count().
  return static_cast<int32_t>(std::lower_bound(Matches.begin(), Matches.end(), entry) - Matches.begin());
}
