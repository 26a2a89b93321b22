"""The mutants of `make mutants` (tools/run_mutants.py): small changes to the rules that matter
most, each of which some test must notice.

Each mutant: its name; the file; `find`, a snippet that occurs exactly once in that file (a
comparison, a condition, a constant: it stays true when code moves between functions); its
`replace`ment; and the tests that must catch it, run in this order until one fails: `unit`, a
gtest filter for unit_tests; `slow`, one for slow_tests; `e2e`, scripts of tests/e2e.
"""

MESSAGE_PURGE = "MessagePurgePlan.*:MessagePurge.*"
USER_PURGE = "UserPurgePlan.*:UserPurge.*:TenUsers.*"
RECOVERY = "RecoveryPlan.*:RecoverySteps*:PendingWorkTest.*"
BOUNDS = ("FormatBounds.*:RecordFiles.*:UserMasterFileTest.*:MessageStoreTest.*:"
          "MessageIndexFile.*:PendingWorkTest.*")
KEYS = "KeyTable.*:KeyReader.*:KeyDecoding.*:ScreenConsoleInput.*"
LAYOUT = "UserMasterFileTest.*:StartUp.*:DatabaseConversion.*"
REPAIR = "MessageStoreRepair.*:Repair.*"
BACKUPS = "Backups.*"
RESTORE = "RestorePlan.*"

MUTANTS = [
    # The purges' age comparisons: a message or a user goes only when older than the limit.
    dict(name="message-age-at-limit-goes", file="door/purge_rules.cpp",
         find="age > dayLimit", replace="age >= dayLimit", unit=MESSAGE_PURGE,
         e2e=["test_batch_run.py"]),
    # (Truncating the age instead of rounding it changes nothing: day numbers are whole.)
    dict(name="message-limit-truncated", file="door/purge_rules.cpp",
         find="return roundedNumberFromText(limitText);",
         replace="return static_cast<long>(numberFromText(limitText));", unit=MESSAGE_PURGE),
    dict(name="message-removal-mark-ignored", file="door/purge_rules.cpp",
         find="if (entry.isMarkedForRemoval()) {", replace="if (false) {", unit=MESSAGE_PURGE),
    dict(name="user-age-at-limit-goes", file="door/purge_rules.cpp",
         find="record.lastDateOn())) > dayLimit", replace="record.lastDateOn())) >= dayLimit",
         unit=USER_PURGE, e2e=["test_batch_run.py"]),

    # The recovery's decisions.
    dict(name="recovery-work-file-digest-unchecked", file="door/recovery_plan.cpp",
         find="work == found.workDigest", replace="true", unit=RECOVERY),
    dict(name="recovery-store-stamp-unchecked", file="door/recovery_plan.cpp",
         find="store == found.stamps.store", replace="true", unit=RECOVERY),
    dict(name="recovery-index-stamp-unchecked", file="door/recovery_plan.cpp",
         find="index == found.stamps.index", replace="true", unit=RECOVERY),
    # (Once AMSG.NEW is gone, AMSG.DAT is held against the new store through the after-purge
    # reading: the prepared index's digest is what is compared besides.)
    dict(name="recovery-prepared-index-digest-unchecked", file="door/recovery_plan.cpp",
         find="contentDigest(*index) == prepared", replace="true", unit=RECOVERY),
    dict(name="recovery-new-store-prefix-unchecked", file="door/recovery_plan.cpp",
         find="contentDigest(std::string_view(*store).substr(0, *length)) != work",
         replace="false", unit=RECOVERY),
    dict(name="recovery-index-read-stamp-unchecked", file="door/recovery_plan.cpp",
         find="indexStamp == recordedValue(details, kMessageIndexName)", replace="true",
         unit=RECOVERY),
    dict(name="recovery-restore-digest-unchecked", file="door/recovery_plan.cpp",
         find="found.restoreDigests[work->kind] != line.substr(name.size() + 1)", replace="false",
         unit=RECOVERY),
    dict(name="recovery-missing-target-not-stopped", file="door/recovery_plan.cpp",
         find="found.workPresent[file.kind] && !found.targetPresent[file.kind]",
         replace="found.workPresent[file.kind] && false", unit=RECOVERY),
    dict(name="recovery-missing-user-file-not-stopped", file="door/recovery_plan.cpp",
         find="if (!found.userFilePresent) {", replace="if (false) {", unit=RECOVERY),
    # The order of the recovery's steps: a discarded change loses its marker before its work
    # files, and a user purge is compacted again from AMAST.DAT as the door left it.
    dict(name="recovery-discard-marker-last", file="door/recovery_plan.cpp",
         find=("steps.push_back(marker);\n      const std::vector<RecoveryStep> workFiles = "
               "strayWorkFileSteps({}, found);\n      steps.insert(steps.end(), workFiles.begin(), "
               "workFiles.end());"),
         replace=("const std::vector<RecoveryStep> workFiles = strayWorkFileSteps({}, found);\n"
                  "      steps.insert(steps.end(), workFiles.begin(), workFiles.end());\n"
                  "      steps.push_back(marker);"), unit=RECOVERY),
    dict(name="recovery-user-purge-not-compacted-again", file="door/recovery_steps.cpp",
         find="steps.push_back({StepKind::kCompactUsersAgain, {UserMasterFile::kName}, \"\"});",
         replace=";", unit=RECOVERY),

    # The format bounds, and the refusal of a file larger than its bound.
    dict(name="users-bound-one-more", file="door/user_master_file.cpp",
         find="if (count > kMostRecords) {", replace="if (count > kMostRecords + 1) {",
         unit=BOUNDS),
    dict(name="messages-bound-one-more", file="door/message_store.cpp",
         find="if (count > kMostRecords) {", replace="if (count > kMostRecords + 1) {",
         unit=BOUNDS),
    dict(name="message-index-bound-one-more", file="door/message_store.cpp",
         find="indexFile.readAllAtMost(kMostIndexBytes,",
         replace="indexFile.readAllAtMost(kMostIndexBytes + 1,", unit=BOUNDS),
    dict(name="marker-bound-one-more", file="door/pending_work.cpp",
         find="found.markerBytes > kMostMarkerBytes",
         replace="found.markerBytes > kMostMarkerBytes + 1", unit=BOUNDS),
    dict(name="too-large-file-read", file="shared/record_file.cpp",
         find="if (bytes > mostBytes) {", replace="if (bytes > mostBytes + 1) {", unit=BOUNDS),

    # The key decoder.
    dict(name="keys-cr-lf-two-enters", file="shared/key_reader.cpp",
         find="bytes[1] == '\\n' ? 2u : 1u", replace="bytes[1] == '\\n' ? 1u : 1u", unit=KEYS),
    dict(name="keys-f6-to-f10-shifted", file="shared/key_reader.cpp",
         find="scan_code::kF1 + 5 + (number - 17)", replace="scan_code::kF1 + 4 + (number - 17)",
         unit=KEYS),
    dict(name="keys-utf8-three-bytes-as-two", file="shared/key_reader.cpp",
         find="first >= 0xE0 ? 3", replace="first >= 0xE0 ? 2", unit=KEYS),
    dict(name="keys-linux-console-f5-lost", file="shared/key_reader.cpp",
         find="letter >= 'A' && letter <= 'E'", replace="letter >= 'A' && letter <= 'D'",
         unit=KEYS),

    # The old-layout rule.
    dict(name="layout-point-per-record-dropped", file="door/user_master_file.cpp",
         find="a.points < a.holding", replace="a.points < 0", unit=LAYOUT),
    dict(name="layout-tie-taken-as-better", file="door/user_master_file.cpp",
         find="- b.points * a.holding >= a.holding * b.holding",
         replace="- b.points * a.holding >= 0", unit=LAYOUT),
    dict(name="layout-old-length-unchecked", file="door/user_master_file.cpp",
         find="if (length % kOldRecordLength != 0) {", replace="if (false) {", unit=LAYOUT),

    # The repair's split of the message store.
    dict(name="repair-continuations-leave-their-message",
         file="door/message_store_repair.cpp",
         find="record.isContinuation() || !spans.back().sound",
         replace="!spans.back().sound", unit=REPAIR),
    dict(name="repair-unknown-record-joins-message", file="door/message_store_repair.cpp",
         find="record.isContinuation() || !spans.back().sound", replace="true", unit=REPAIR),
    dict(name="repair-index-coverage-unchecked", file="door/message_store_repair.cpp",
         find="rangesOf(found.entries) == rangesOf(repair.index)", replace="true", unit=REPAIR),

    # The backup rotation.
    dict(name="backups-one-generation-fewer", file="door/backups.cpp",
         find="gap < generations - 1", replace="gap < generations - 2", unit=BACKUPS),
    dict(name="backups-newest-not-moved", file="door/backups.cpp",
         find="older >= 1", replace="older >= 2", unit=BACKUPS),
    dict(name="backups-lowered-number-keeps-one-more", file="door/backups.cpp",
         find="generation = std::max(generations, 1)",
         replace="generation = std::max(generations, 1) + 1", unit=BACKUPS),

    # The restore's choice of generations.
    dict(name="restore-night-itself-counted-older", file="door/restore_plan.cpp",
         find="kept.night->number < from", replace="kept.night->number <= from", unit=RESTORE),
    dict(name="restore-full-generations-boundary", file="door/restore_plan.cpp",
         find="static_cast<int>(standing.size()) >= generationsKept",
         replace="static_cast<int>(standing.size()) > generationsKept", unit=RESTORE),
    dict(name="restore-chosen-night-refused", file="door/restore_plan.cpp",
         find="chosen->night->number != from &&", replace="true &&", unit=RESTORE),
]
