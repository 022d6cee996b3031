#pragma once
// Finding things in the trace: what the find bar looks for in an entry, a
// search over the trace list in steps (so that ten million entries are
// searched without a stall, and the search can be cancelled between steps),
// and the index of the entries that pass the filter box, built in steps too.
//
// A query's kind, when left to Auto, follows the text:
//
//   text          kind         matches an entry
//   "7E8"         Identifier   whose identifier is 7E8 (3 or 8 hex digits, as the views write them)
//   "18FEF100"    Identifier   whose identifier is 18FEF100
//   "DE AD"       Bytes        whose data bytes hold DE AD in a row (within its DLC)
//   "de"          Bytes        one byte DE anywhere in its data
//   "Request"     Text         whose trace line contains it, in any case
//   "id: 7E8"     Text
//
// Thread safety: values used by one thread at a time. The list is read
// through TKestruneTraceList::Span, on its consumer thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/IdFilter.h"
#include "store/KestruneTrace.h"

class TTraceQuery {
 public:
  enum class TKind { Auto, Identifier, Bytes, Text };

  // False (with a one-line error) for an empty text, or one that cannot be
  // of the kind asked for.
  bool Parse(std::string_view text, TKind kind, std::string& error);
  TKind Kind() const { return FKind; }
  // `scratch` holds a formatted line for a text query; pass the same string
  // each time to allocate nothing per entry.
  bool Matches(const TKestruneTraceItem& entry, std::string& scratch) const;

 private:
  TKind FKind = TKind::Text;
  uint32_t Id = 0;
  std::vector<uint8_t> Bytes;
  std::string Lower;  // a text query, in lower case
};

// A search for the next (or previous) entry that passes a filter and matches
// a query, from a start entry, once around the list.
class TTraceSearch {
 public:
  enum class TState { Idle, Running, Found, NotFound };

  // Searches the `count` entries present from `from` on (forward) or back
  // (backward), wrapping around once; `from` itself is examined last.
  void Start(const TTraceQuery& query, const TIdFilter& filter, int32_t from, bool forward, int32_t count);
  // Examines at most `budget` entries.
  TState Step(const TKestruneTraceList& list, int32_t budget);
  void Cancel() { FState = TState::Idle; }
  TState State() const { return FState; }
  int32_t Found() const { return FFound; }
  // Entries examined, of the `count` to examine.
  int64_t Examined() const { return FExamined; }
  int32_t Total() const { return FCount; }

 private:
  TTraceQuery Query;
  TIdFilter Filter;
  TState FState = TState::Idle;
  int32_t FCount = 0;
  int32_t FNext = 0;  // the entry examined next
  int64_t FExamined = 0;
  bool FForward = true;
  int32_t FFound = -1;
  std::string Scratch;
};

// The entries that pass a filter, as indices into the trace list (4 bytes
// each), found in steps as the list grows.
class TTraceFilterIndex {
 public:
  // Starts over with a new filter; nothing scanned.
  void Reset(const TIdFilter& filter);
  // Scans at most `budget` entries past those scanned; true when every entry
  // the list holds now has been scanned.
  bool Advance(const TKestruneTraceList& list, int32_t budget);
  int32_t Scanned() const { return FScanned; }
  int32_t Count() const { return static_cast<int32_t>(Matches.size()); }
  int32_t EntryAt(int32_t row) const { return Matches[static_cast<size_t>(row)]; }
  // The first match at or after `entry` (Count() when there is none).
  int32_t RowAtOrAfter(int32_t entry) const;
  const TIdFilter& Filter() const { return FFilter; }

 private:
  TIdFilter FFilter;
  std::vector<int32_t> Matches;
  int32_t FScanned = 0;
};
