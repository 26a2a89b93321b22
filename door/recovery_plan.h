// What the next run does with what an interrupted run left, decided in one place from what it
// finds (FoundState): the marker AMAINT.PND (its record), the work files, their targets, the
// stamps and digests of the message files, the backups cut short. The decision comes with the
// ordered steps that carry it out: the run takes exactly those (carryOutSteps, pending_work.cpp)
// and amcheck prints them (stepLine), so the two cannot tell different stories. The states are
// described at the top of pending_work.cpp.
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

// The work files that a change writes beside the files they replace, each known by its kind.
enum class WorkKind { kStore, kIndex, kUser };  // AMSG.NEW, AMSG.INX.NEW, AMAST.NEW
struct WorkFile {
  WorkKind kind;
  const char* name;
  const char* target;
};
inline constexpr std::array kWorkFiles = {
    WorkFile{WorkKind::kStore, kMessageWorkName, kMessageStoreName},
    WorkFile{WorkKind::kIndex, kMessageIndexWorkName, kMessageIndexName},
    WorkFile{WorkKind::kUser, UserMasterFile::kWorkName, UserMasterFile::kName},
};
const WorkFile& workFile(WorkKind kind);

// A value for each of kWorkFiles, looked up by its kind.
template <typename T>
struct ByWorkKind {
  T store{};
  T index{};
  T user{};
  T& operator[](WorkKind kind) {
    return kind == WorkKind::kStore ? store : kind == WorkKind::kIndex ? index : user;
  }
  const T& operator[](WorkKind kind) const {
    return kind == WorkKind::kStore ? store : kind == WorkKind::kIndex ? index : user;
  }
};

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

// What the next run finds: all it looks at to decide, and all it needs to know to carry the
// decision out.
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
  ByWorkKind<bool> workPresent;
  ByWorkKind<bool> targetPresent = {true, true, true};
  bool userFilePresent = true;  // AMAST.DAT
  // amixcvrt's work files (AMINDEX.A.NEW, ...), as named on disk.
  std::vector<std::string> indexWorkFiles;
  // The files whose backup was cut short: its work file (AMBACKUP/AMAST.DAT.NEW for
  // "AMAST.DAT") is in AMBACKUP.
  std::vector<std::string> backupWorkFiles;
  MessageStamps stamps;  // as they stand now
  // For a message purge's record only: the digests (messageFileDigest) of AMSG.NEW and
  // AMSG.INX.NEW as they stand, and of AMSG.INX when AMSG.INX.NEW is not the index the record
  // names ("" for a file that is missing, or not looked at).
  std::string workDigest;
  std::string indexWorkDigest;
  std::string indexDigest;
  // For a message purge's record whose AMSG.NEW is gone: how the message files stand.
  std::optional<MessageFilesAfterPurge> afterPurge;
  // For a restore's record only: the digest of each of kWorkFiles as it stands ("" when missing).
  ByWorkKind<std::string> restoreDigests;
};

// One step of what the next run does, in the order it takes them. Its files are those it names.
enum class StepKind {
  kRemoveBackupWork,      // AMBACKUP/NAME.NEW, a backup cut short (files: NAME)
  kStop,                  // the run stops (65) and goes no further (detail: the report's line)
  kRename,                // files: a work file, then the file it takes the place of
  kRenameIndexFiles,      // files: index files whose work file (NAME.NEW) takes their place
  kWriteIndexFromStore,   // AMSG.INX written from AMSG.DAT's records, through AMSG.INX.NEW
  kWriteJoinedIndex,      // AMSG.INX written as the new store's index with the door's lines since
  kCompactUsersAgain,     // AMAST.DAT compacted again from its first record into AMAST.NEW,
                          // which then takes its place
  kRebuildIndexFiles,     // the index files erased and written again from AMAST.DAT
  kRemoveMarker,          // AMAINT.PND
  kRemoveWorkFile,        // files: one of kWorkFiles
  kRemoveIndexWorkFiles,  // files: amixcvrt's work files
};
struct RecoveryStep {
  StepKind kind;
  std::vector<std::string> files;
  std::string detail;

  bool operator==(const RecoveryStep&) const = default;
};

// The step's line, as amcheck prints it: "rename AMSG.NEW over AMSG.DAT".
std::string stepLine(const RecoveryStep& step);

// The steps that finish a recorded change from its first step after the record, as the change
// takes them itself and as the next run takes them after an interruption; `found` as the
// folder stands (the work files, and what a message purge's record looks at). A message purge
// whose files no longer stand as it can be finished from gives a stop.
std::vector<RecoveryStep> finishingSteps(const PendingRecord& record, const FoundState& found);

// The work files that the finishing steps do not use up, to be removed after them: they are no
// part of the change.
std::vector<RecoveryStep> strayWorkFileSteps(const std::vector<RecoveryStep>& finishing,
                                             const FoundState& found);

enum class RecoveryAction {
  kNothing,           // nothing was left (but perhaps a backup cut short)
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
  // What the run does, in order: the backups cut short removed first, whatever else it finds,
  // then the action's own steps.
  std::vector<RecoveryStep> steps;
};

// kStop's line: "AMAST.NEW is here but AMAST.DAT is not; nothing was changed. If ...".
std::string stopLine(const Recovery& recovery);

Recovery planRecovery(const FoundState& found);

}  // namespace amorada
