// What the purges remove, decided in one place: the message purge and the user purge call these
// for each message and each user, and amcheck's preview calls the same, so the preview cannot
// tell another story than the purge.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "door/message_store.h"
#include "door/user_master_file.h"

namespace amorada {

// The message purge's day limit from its text: the number at the start, rounded to whole days.
long messageDayLimit(std::string_view limitText);

// The user purge's day limit from its text: the number at the start, fraction kept.
double userDayLimit(std::string_view limitText);

// What the message purge does with one entry of AMSG.INX.
enum class MessageFate {
  kKept,
  kMarkedForRemoval,  // the door's mark in the index; the header is never read
  kTooOld,            // dated more than the day limit before today
};

// The message purge's rule for one entry. `messageDate` gives the date of the header the entry
// names and is called only when the mark does not decide (the purge reads the message then);
// `today` is asked once for each message that is aged, as a long pass may run past midnight.
// Ages are whole days wider than 16 bits, so a blank or garbled date (some 740,000 days old) is
// older than any limit rather than wrapping round.
MessageFate messageFate(const MessageIndexEntry& entry,
                        const std::function<std::string_view()>& messageDate,
                        const std::function<std::string()>& today, long dayLimit);

// The user purge's rule: the user's last visit lies more than `dayLimit` days before `today`
// (an age equal to the limit leaves the user alone). A record marked deleted already is tested
// like any other.
bool isUserTooOld(const UserRecord& record, std::string_view today, double dayLimit);

}  // namespace amorada
