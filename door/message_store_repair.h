// How a damaged message store and its index are mended, worked out from their bytes before
// anything is written (amcheck's repair carries it out, and its dry run prints it). A message is
// its header record and the continuation records after it, up to the next header or a record of
// no known kind: such a record ends the message before it, which stays whole. The records of no
// known kind, the continuations after them up to the next header and the continuations before
// the first header belong to no message: they are taken out, bytes unchanged and in order, and
// every message stays, byte for byte, in its order. A piece shorter than a record at the end is
// taken out after them. The index is written again from the new store as the message purge
// writes it, keeping the door's removal mark of each message whose old entry covered exactly
// that message; an entry over more (the damage after its message, another message) or less (a
// continuation after it, which stays with its header) does not carry its mark over, so that no
// message is removed on a guess.
//
// Every entry of AMSG.INX over a header and continuations only thus lies inside one message that
// stays: what the index delimits soundly is never taken out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_store.h"

namespace amorada {

// AMSG.INX as it was found.
struct FoundMessageIndex {
  bool present = false;
  bool readable = false;  // every line read as the purge reads it
  MessageIndex entries;   // the lines that could be read, in order: their removal marks count
};

// AMSG.INX's text read as the repair reads it: line by line, so that one line the purge cannot
// read does not cost the door's removal marks on the others.
FoundMessageIndex readFoundMessageIndex(std::string_view text);

// A message the old index named that did not stay as its line said: its records in the old
// store as the line gave them, and where the message stands in the new one.
struct ChangedMessage {
  std::string key;  // as the old index's line gave it
  std::int64_t oldFirst = 0;
  std::int64_t oldLast = 0;
  std::int64_t newFirst = 0;  // 0 when the message was taken out
  std::int64_t newLast = 0;
  std::int64_t recordsTakenOut = 0;   // of the line's records: moved out with the damage
  std::int64_t recordsMissing = 0;    // past the end of the store, not there to take out
  std::int64_t recordsElsewhere = 0;  // in other messages, which stay
};

struct MessageStoreRepair {
  std::string store;     // the new AMSG.DAT: the sound messages, in order
  std::string takenOut;  // the records of no message in order, then the piece at the end
  MessageIndex index;    // the new AMSG.INX
  long damagedRuns = 0;  // runs of records taken out, each between two messages kept
  std::int64_t recordsTakenOut = 0;
  std::int64_t pieceBytes = 0;  // the piece at the end, taken out too
  long marksKept = 0;           // the door's removal marks carried over
  bool storeChanges = false;    // AMSG.DAT is to be replaced
  bool indexChanges = false;    // AMSG.INX is to be written (again)

  // What the report tells, held against the old index's readable lines:
  std::vector<ChangedMessage> shortened;  // a line over a message that stays and records after it
  std::vector<ChangedMessage> messagesTakenOut;  // a line whose first record was taken out
  std::vector<MessageIndexEntry> linesDropped;   // old lines not in the new index, in their order
  std::vector<MessageIndexEntry> linesAdded;     // new lines not in the old index, in their order
};

// The repair of a store of at most 32767 whole records (std::length_error beyond), given as the
// whole file, and of its index as found.
MessageStoreRepair planMessageStoreRepair(std::string_view storeFile,
                                          const FoundMessageIndex& index);

}  // namespace amorada
