// What the next run does with what an interrupted run left, decided in one place from what it
// finds: the marker AMAINT.PND (its record), the work files, their targets and the stamps of the
// message files. amaint carries the decision out (pending_work.cpp), amcheck describes it from
// the same value, so the two cannot tell different stories. The states are described at the top
// of pending_work.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_store.h"
#include "door/user_master_file.h"
#include "shared/content_digest.h"  // the digests a record names

namespace amorada {

// The changes of several files: amaint's three, amixcvrt's entries added to the index files, and
// amcheck's restore of a night's backups.
enum class PendingWork { kMessagePurge, kUserPurge, kIndexRebuild, kIndexConversion, kRestore };

// The change a marker names, with what its finishing needs to know.
struct PendingRecord {
  PendingWork work;
  std::string details;  // lines with CR LF
};

// The marker's line for a change: "message purge", "user purge", "index rebuild", "index
// conversion", "restore".
const char* pendingWorkLine(PendingWork work);

// The bytes of a marker for a record: the change's line, the details, the line "end".
std::string pendingRecordText(const PendingRecord& record);

// The lines of a record's details, each without its CR LF.
std::vector<std::string_view> detailLines(std::string_view details);

// The record in a marker's bytes; nullopt for one that names no change we know or is torn (no
// "end" line: it never reached the disk whole, so no step of its change was taken).
std::optional<PendingRecord> pendingRecordIn(std::string_view markerBytes);

// The first line of an index conversion's details that is not one of the door's index files,
// as a bare name (a path, "..", another door file, a folder): nullopt when every line is one.
std::optional<std::string> notAnIndexFileLine(std::string_view details);

// No marker amaint writes is larger; a larger file under its name is none of ours.
inline constexpr std::size_t kMostMarkerBytes = 1024;

// The work files that a change writes beside the files they replace, by kind: what the arrays of
// FoundState below are indexed by.
enum WorkKind : std::size_t { kStoreWork, kIndexWork, kUserWork };
struct WorkFile {
  const char* name;
  const char* target;
};
inline constexpr std::array<WorkFile, 3> kWorkFiles = [] {
  std::array<WorkFile, 3> files{};
  files[kStoreWork] = {kMessageWorkName, kMessageStoreName};
  files[kIndexWork] = {kMessageIndexWorkName, kMessageIndexName};
  files[kUserWork] = {UserMasterFile::kWorkName, UserMasterFile::kName};
  return files;
}();

// How AMSG.DAT and AMSG.INX stand: each file's stamp as fileStamp gives it ("none" for a missing
// one): device, inode, size and time, which any write changes.
struct MessageStamps {
  std::string store;  // AMSG.DAT
  std::string index;  // AMSG.INX

  bool operator==(const MessageStamps&) const = default;
};

// The details a message purge records: how AMSG.DAT and AMSG.INX stood when the purge read
// them, the digest of its new store AMSG.NEW as it was flushed, and, when it prepared one, of
// its new index AMSG.INX.NEW. After their renames AMSG.DAT and AMSG.INX hold those bytes.
std::string messagePurgeDetails(const MessageStamps& stamps, std::string_view newStoreDigest,
                                std::string_view newIndexDigest = "");

// What a recorded change removes, as its record counts it (a line "REMOVED 730 12": messages,
// and of them those the door marked; for the user purge, users): the run that finishes it after
// an interruption counts them in its log as its own.
struct RemovedCounts {
  std::int64_t removed = 0;
  std::int64_t marked = 0;
};
std::string removedDetail(const RemovedCounts& counts);
// The counts of a record's details; none (0) in a record that has no such line.
RemovedCounts recordedRemoved(std::string_view details);

// The value a record's details give for `name` (the line "AMSG.DAT <stamp>", "AMSG.NEW <digest>",
// "REMOVED 730 12"): "" when the record has no such line.
std::string recordedValue(std::string_view details, std::string_view name);

// How the message files stand when a recorded message purge's new store has taken AMSG.DAT's
// place already (AMSG.NEW is gone), and what AMSG.INX then becomes. The door may have written to
// both since: it appends a message's records to AMSG.DAT and its line to AMSG.INX, and marks a
// message for removal by writing ten asterisks for the key of its line.
struct MessageFilesAfterPurge {
  enum class Standing {
    kAsLeft,       // AMSG.DAT is the new store, AMSG.INX the index the purge read or the one it
                   // prepared (or none): the purge is finished as it would have finished itself
    kDoorWrote,    // AMSG.DAT begins with the new store, and what the door wrote since is told
                   // apart: AMSG.INX becomes `index`, or stays when `indexInPlace`
    kNotNewStore,  // AMSG.DAT does not begin with the new store
    kCannotJoin,   // it does, but what the door wrote cannot be told apart (`problem`)
  };
  Standing standing = Standing::kNotNewStore;
  std::string problem;
  // AMSG.INX is the new store's index already (a run cut short after its rename), with the
  // door's lines and marks since: it is left as it is.
  bool indexInPlace = false;
  // The new store's index, with the removal marks the door made since on the messages the purge
  // kept, followed by the door's lines for the messages it appended, byte for byte.
  std::string index;
  std::size_t doorMessages = 0;  // messages the door appended since
  std::size_t marksCarried = 0;  // its marks on the old index's lines carried onto the new one
};

// `store` and `index`: AMSG.DAT's and AMSG.INX's bytes (nullopt for a file that is not there);
// `indexStamp`: AMSG.INX's stamp now; `details`: the purge's record. The door's lines are those
// past the size AMSG.INX had when the purge read it (its recorded stamp), which must be the
// door's lines for exactly the records past the new store; its marks on the old index's lines
// are carried onto a message of the new store only when no other reading of the two indexes is
// possible (the new store keeps the purged index's messages in its order).
MessageFilesAfterPurge messageFilesAfterPurge(std::string_view details,
                                              const std::optional<std::string>& store,
                                              const std::optional<std::string>& index,
                                              std::string_view indexStamp);

// What the next run finds.
struct FoundState {
  enum class Marker {
    kNone,
    kRecord,      // a record of a change (record below)
    kTorn,        // there, but naming no change or without its end line
    kTooLarge,    // larger than kMostMarkerBytes
    kUnreadable,  // there, but it cannot be read (markerProblem says why)
  };
  Marker marker = Marker::kNone;
  std::optional<PendingRecord> record;
  std::size_t markerBytes = 0;
  std::string markerProblem;
  // For each of kWorkFiles: the work file is there; its target is there.
  std::array<bool, kWorkFiles.size()> workPresent{};
  std::array<bool, kWorkFiles.size()> targetPresent{};
  bool userFilePresent = true;    // AMAST.DAT
  bool indexWorkPresent = false;  // a work file of amixcvrt's (AMINDEX.A.NEW, ...)
  MessageStamps stamps;           // as they stand now
  // For a message purge's record only: the digests of AMSG.DAT and AMSG.NEW as they stand
  // ("" when missing).
  std::string storeDigest;
  std::string workDigest;
  // For a message purge's record whose AMSG.NEW is gone: how the message files stand.
  std::optional<MessageFilesAfterPurge> afterPurge;
  // For a restore's record only: the digest of each of kWorkFiles as it stands ("" when missing).
  std::array<std::string, kWorkFiles.size()> restoreDigests{};
};

enum class RecoveryAction {
  kNothing,           // nothing was left
  kDiscardWorkFiles,  // work files and no marker, or a torn one: they go, then the marker
  kFinish,            // the recorded change, from its first step after the record
  kDiscardChange,     // a message purge that cannot be finished safely: the marker goes
                      // first, then its work files; the old files stay
  kStop,              // the run stops (65) and touches nothing: the operator decides
};

struct Recovery {
  RecoveryAction action = RecoveryAction::kNothing;
  std::optional<PendingWork> work;  // kFinish, kDiscardChange
  // kStop: the file concerned, what is wrong with it ("is here but AMAST.DAT is not") and what
  // the operator can do.
  std::string file;
  std::string reason;
  std::string advice;
};

// kStop's line: "AMAST.NEW is here but AMAST.DAT is not; nothing was changed. If ...".
std::string stopLine(const Recovery& recovery);

Recovery planRecovery(const FoundState& found);

}  // namespace amorada
