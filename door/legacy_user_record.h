// AMAST.DAT as releases 1.0 to 1.2 of the door wrote it: 165-byte user records, and their
// conversion into the 387-byte records of the door today, each user at the same record number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/user_master_file.h"

namespace amorada {

class LegacyUserRecord {
 public:
  static constexpr std::size_t kLength = 165;
  // pinNumber to timesOnToday, laid out exactly as in UserRecord.
  static constexpr std::size_t kCommonLength = 140;
  // The deletion flag and the door's last 24 bytes, which the 387-byte record keeps at its end.
  static constexpr std::size_t kDeletedFlagOffset = 140;
  static constexpr std::size_t kTailLength = 25;

  bool isDeleted() const { return bytes[kDeletedFlagOffset] == 'Y'; }

  std::array<std::uint8_t, kLength> bytes{};
};
static_assert(sizeof(LegacyUserRecord) == LegacyUserRecord::kLength);
static_assert(LegacyUserRecord::kLength == kOldUserRecordLength);
static_assert(LegacyUserRecord::kCommonLength + LegacyUserRecord::kTailLength ==
              LegacyUserRecord::kLength);
static_assert(UserRecord::kDeletedFlagOffset + LegacyUserRecord::kTailLength ==
              UserRecord::kLength);

// The 387-byte record: bytes 0-139 as they were, the 222 bytes that the newer door added behind
// them all zero, and the deletion flag with the 24 bytes after it at 362-386.
UserRecord convertLegacyRecord(const LegacyUserRecord& legacy);

// Why AMAST.DAT cannot be taken as a file of 165-byte records, or nothing when it can (also
// when it is missing: the conversion says so after its question). By the rule amaint refuses the
// old files by (userFileLayout), a file is refused when it is not a whole number of 165-byte
// records or reads better as 387-byte ones; one that reads as well both ways, which amaint
// refuses too, is converted after the warning and its question. Only read.
std::optional<std::string> legacyLayoutProblem();

}  // namespace amorada
